#pragma once
// The host's main window: an MDI area where the modules' screens live, a menu that
// opens each screen by loading its module on demand, and a status bar with the
// session's company, branch, processing date and operator. It also decides when the
// modules on the unload list are unloaded: once the event loop is idle again at its
// outermost level, so that no module code is still on the call stack.
#include "platform/host/PackageLoader.h"

#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>

struct HostScreen {
    QString code;
    QString caption;
    QString moduleFile;
};

// The screens the host offers, with the module file that holds each.
const QList<HostScreen> &HostScreens();

// A widget still alive whose class is in `module`'s code, described for the user; ""
// when there is none. The host does not unload a module in use.
QString LiveObjectOf(const TPackageModule &module);

class THostWindow : public QMainWindow {
    Q_OBJECT
public:
    // `modulesDir` is the folder that holds the module files.
    THostWindow(TPackageLoader &loader, const QString &modulesDir, QWidget *parent = nullptr);
    ~THostWindow() override;

    QMdiArea *mdiArea() const { return m_mdiArea; }
    TPackageLoader &loader() const { return m_loader; }
    QString modulesDir() const { return m_modulesDir; }
    // The path of the module file that holds screen `code`; empty for an unknown code.
    QString moduleFileOf(const QString &code) const;

    // Opens screen `code`: loads its module when needed and calls IniProc with
    // `param`. A failure is shown through the message presenter and false returned;
    // the host goes on.
    bool OpenScreen(const QString &code, const Variant &param);
    // Unloads the modules on UnLoadingBPLs when no module code can be running; true
    // when the list is empty afterwards. Failures are shown.
    bool ProcessUnloads();
    // Destroys every module window still open (their destruction lists their modules
    // as usual) and unloads every module. Safe to call twice.
    void Shutdown();

    void refreshStatus();
    // The modal "Sobre o sistema" dialog, with the modules loaded now.
    void ShowAbout();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    static bool safeToUnload();

    TPackageLoader &m_loader;
    QString m_modulesDir;
    QMdiArea *m_mdiArea = nullptr;
    QLabel *m_company = nullptr;
    QLabel *m_branch = nullptr;
    QLabel *m_date = nullptr;
    QLabel *m_operator = nullptr;
    bool m_shutDown = false;
};
