#pragma once
// The base of every window: a QWidget that behaves like a host form. After its
// window definition is set up (a uic .ui or code in the constructor), the form binds
// its components' events to its own methods by name and fires FormCreate; Create<T>
// does both. Form events, bound when the form declares the method (most derived
// wins, see core/base/Event.h):
//   Q_INVOKABLE void FormCreate(QObject *Sender);      after construction
//   Q_INVOKABLE void FormShow(QObject *Sender);        each time it is shown
//   Q_INVOKABLE void FormActivate(QObject *Sender);    it became the active form
//   Q_INVOKABLE void FormClose(QObject *Sender, TCloseAction &Action);
//   Q_INVOKABLE void FormDestroy(QObject *Sender);     Free/Release, before deletion
//   Q_INVOKABLE void FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
// FormKeyDown previews every key pressed in the form before the focused control
// gets it; setting Key to 0 consumes it, setting another key sends that one instead.
//
// Widget events, bound for every named descendant `x` (see gui/forms/FormEvents.h):
// xEnter, xExit, xChange, xClick, xDblClick, xKeyDown. A dynamic property
// "On<Event>" on a widget or action names another handler (`mnuFiltro` with
// OnClick = "sbtFiltroClick"), as a form definition assigns a shared handler.
//
// Every handler that a Qt event fires runs through CallHandler: an abort ends it
// silently, any other failure shows an error box; nothing crosses the event loop.
//
// Destruction: a form is destroyed through Free() (now) or Release() (after the
// current event), which fire FormDestroy while the derived form still exists. A plain
// `delete` skips FormDestroy; so does the deletion of a parent widget.
#include "platform/framework/core/base/Event.h"

#include <QMdiSubWindow>
#include <QPointer>
#include <QWidget>

#include <memory>

class QEventLoop;
class TApplication;
class FormEvents;
struct WidgetEvents;

enum TCloseAction { caNone, caHide, caFree, caMinimize };

enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
};

enum class TFormStyle { fsNormal, fsMDIChild };

class TForm : public QWidget {
    Q_OBJECT
public:
    // The form enters `AOwner`'s component list (the application object by default;
    // nullptr for none). It starts hidden.
    explicit TForm(TApplication *AOwner);
    ~TForm() override;

    // Constructs a form, binds its events and fires FormCreate: the way to create one.
    template <typename T, typename... Args>
    static T *Create(Args &&...args)
    {
        T *form = new T(std::forward<Args>(args)...);
        form->AfterConstruction();
        return form;
    }

    // Binds events by name and fires FormCreate, once. A failure of FormCreate is
    // shown (an abort silently) and the form is kept, as the host does.
    void AfterConstruction();
    // Binds (again) every event of the form and its components by name; for
    // components added after construction.
    void BindEvents();
    // The widget events bound for `component` (nullptr when none). A handler can be
    // cleared and set again through it; to change a text without its Change handler,
    // blocking the control's signals (QSignalBlocker) does the same for a moment.
    std::shared_ptr<WidgetEvents> EventsOf(const QObject *component) const;

    TApplication *Owner() const { return m_owner; }
    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString &caption) { setWindowTitle(caption); }
    TFormStyle FormStyle() const { return m_formStyle; }
    void SetFormStyle(TFormStyle style) { m_formStyle = style; }
    // The MDI frame of an MDI child once shown in the host's MDI area, else nullptr.
    QMdiSubWindow *MdiSubWindow() const { return m_subWindow; }

    // Shows the form and brings it to the front (an MDI child inside the host's MDI
    // area when there is one), also when it is already showing.
    void Show();
    void Hide();
    // Runs the close handling: FormClose with the form's default action, then hide,
    // free (after the current event) or nothing (caNone). Returns whether it closed.
    bool Close();
    // Shows the form modally and returns its ModalResult once it closed. Setting a
    // non-zero ModalResult closes it through the close handling; so does the close
    // box (mrCancel). The form is released afterwards when the close action was
    // caFree.
    int ShowModal();
    bool IsModal() const { return m_modalLoop != nullptr; }
    int ModalResult() const { return m_modalResult; }
    void SetModalResult(int result);

    // Fires FormDestroy and deletes the form now.
    void Free();
    // Fires FormDestroy and deletes the form once control is back in the event loop.
    void Release();

    // The control of this form that has (or last had) the focus.
    QWidget *ActiveControl() const { return m_activeControl; }
    // Gives `control` the focus as a user would, with its Exit/Enter events.
    void SetActiveControl(QWidget *control);

    // Fits a window definition that uic made on this form (`ui.setupUi(this)`, see
    // gui/forms/WindowDefinition.cpp) into what the base form already built, before
    // the events are bound: its top-level widgets and actions move into the base's
    // components they name, the form's "component_property" settings reach those
    // components, and the looks a .ui cannot hold are applied.
    void PlaceDefinition();

    // The form events, bound by name in BindEvents.
    TEvent<QObject *> OnCreate;
    TEvent<QObject *> OnShow;
    TEvent<QObject *> OnActivate;
    TEvent<QObject *, TCloseAction &> OnClose;
    TEvent<QObject *> OnDestroy;
    TEvent<QObject *, int &, Qt::KeyboardModifiers> OnKeyDown;

    // The form that holds `object` (nearest TForm ancestor, the object itself
    // included), or nullptr.
    static TForm *FormOf(const QObject *object);
    // The form whose window shows `widget`: as FormOf, but nullptr for a widget in
    // another window (a dialog or lookup list parented to the form).
    static TForm *FormShowing(const QWidget *widget);

protected:
    // Puts a top-level widget of the definition into `into`, the component its
    // "Parent" property names, or the form itself when it names none (where it stays;
    // a base form with panels of its own takes it as one of them).
    virtual void PlacePart(QWidget *part, QWidget *into);
    // caHide, or caMinimize for an MDI child (restored again by Show).
    virtual TCloseAction DefaultCloseAction() const;

    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    friend class FormEvents;
    friend class FormDispatcher;
    // The close handling; `closeAction` receives the action taken.
    bool DoClose(TCloseAction &closeAction);
    void ApplyCloseAction(TCloseAction action);
    void EndModal();
    void Activated();
    void FireDestroy();

    TApplication *m_owner = nullptr;
    TFormStyle m_formStyle = TFormStyle::fsNormal;
    QPointer<QMdiSubWindow> m_subWindow;
    QPointer<QWidget> m_activeControl;
    QEventLoop *m_modalLoop = nullptr;
    int m_modalResult = mrNone;
    TCloseAction m_modalCloseAction = caHide;
    bool m_constructed = false;
    bool m_destroyFired = false;
    bool m_releasePending = false;
    bool m_closing = false;
    std::unique_ptr<FormEvents> m_events;
};
