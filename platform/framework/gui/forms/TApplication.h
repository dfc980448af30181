#pragma once
// The host's application object as owner of windows. Every form is created with it
// as owner and stays in its component list, in creation order, until the form is
// destroyed; a module walks that list by position ("the components owned by the
// application object"). Qt cannot parent a top-level window to a plain QObject, so
// ownership is this list, not QObject parenthood.
//
// Lifetime: the host calls DestroyComponents() before its main window and the
// QApplication go away (it also runs on QCoreApplication::aboutToQuit), so every
// form is freed through its own destruction steps (FormDestroy) while Qt still runs.
#include <QList>
#include <QMdiArea>
#include <QObject>
#include <QPointer>

class TForm;

class TApplication : public QObject {
    Q_OBJECT
public:
    explicit TApplication(QObject *parent = nullptr);
    ~TApplication() override;

    int ComponentCount() const { return int(m_components.size()); }
    // The component at `index`, or nullptr when the index is out of range.
    QObject *Components(int index) const;
    int IndexOfComponent(const QObject *component) const;
    // Appends `component` (once); it leaves the list when destroyed.
    void InsertComponent(QObject *component);
    void RemoveComponent(QObject *component);
    // Frees every owned form, the most recent first. Other components are only
    // dropped from the list.
    void DestroyComponents();

    // The host's MDI area: MDI child forms show inside it; without one they show as
    // top-level windows (tests, script mode without a main window).
    void SetMdiArea(QMdiArea *area) { m_mdiArea = area; }
    QMdiArea *MdiArea() const { return m_mdiArea; }

private:
    QList<QObject *> m_components;
    QPointer<QMdiArea> m_mdiArea;
};

// The one application object of the process, created on first use.
TApplication *Application();
