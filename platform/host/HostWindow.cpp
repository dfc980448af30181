// The host's main window, its menus and status bar, and the timing of module unloads.
#include "platform/host/HostWindow.h"

#include "contracts/HostRoutines.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/forms/TApplication.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QVBoxLayout>

#include <dlfcn.h>

const QList<HostScreen> &HostScreens()
{
    static const QList<HostScreen> screens = {
        {QStringLiteral("DFS61000"),
         QStringLiteral("Transmissão Nota Fiscal de Serviço Eletrônica (Londrina - PR)"),
         QStringLiteral("PKG_4113700.so")},
    };
    return screens;
}

QString LiveObjectOf(const TPackageModule &module)
{
    if (module.state() != TPackageModule::State::Initialized)
        return {};
    const QByteArray path = QFile::encodeName(module.filePath());
    const auto widgets = QApplication::allWidgets();
    for (const QWidget *widget : widgets) {
        const QMetaObject *meta = widget->metaObject();
        const void *code = meta->d.static_metacall ? reinterpret_cast<const void *>(meta->d.static_metacall)
                                                   : static_cast<const void *>(meta);
        Dl_info info{};
        if (dladdr(code, &info) && info.dli_fname && path == info.dli_fname)
            return QStringLiteral("a janela %1 (%2)")
                .arg(widget->objectName(), QString::fromLatin1(meta->className()));
    }
    return {};
}

THostWindow::THostWindow(TPackageLoader &loader, const QString &modulesDir, QWidget *parent)
    : QMainWindow(parent), m_loader(loader), m_modulesDir(modulesDir)
{
    setObjectName(QStringLiteral("frmPrincipal"));
    setWindowTitle(QStringLiteral("Sistema de Gestão - Faturamento"));
    m_mdiArea = new QMdiArea(this);
    m_mdiArea->setObjectName(QStringLiteral("mdiPrincipal"));
    setCentralWidget(m_mdiArea);
    // The modules' MDI screens show inside this area.
    Application()->SetMdiArea(m_mdiArea);
    buildMenus();

    m_company = new QLabel(this);
    m_branch = new QLabel(this);
    m_date = new QLabel(this);
    m_operator = new QLabel(this);
    m_company->setObjectName(QStringLiteral("lblEmpresa"));
    m_branch->setObjectName(QStringLiteral("lblFilial"));
    m_date->setObjectName(QStringLiteral("lblDataProc"));
    m_operator->setObjectName(QStringLiteral("lblOperador"));
    for (QLabel *label : {m_company, m_branch, m_date, m_operator})
        statusBar()->addPermanentWidget(label);
    refreshStatus();
    resize(1200, 720);

    m_loader.setInUseCheck([](const TPackageModule &module) { return LiveObjectOf(module); });

    // The loop is about to wait: whatever event destroyed a screen has finished.
    if (auto *dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (!UnLoadingBPLs().isEmpty())
                ProcessUnloads();
        });
    }
}

THostWindow::~THostWindow() { Shutdown(); }

void THostWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&Arquivo"));
    file->setObjectName(QStringLiteral("mnuArquivo"));
    QAction *quit = file->addAction(QStringLiteral("Sai&r"), this, &QWidget::close);
    quit->setObjectName(QStringLiteral("mnuSair"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu *fiscal = menuBar()->addMenu(QStringLiteral("&Fiscal"));
    fiscal->setObjectName(QStringLiteral("mnuFiscal"));
    for (const HostScreen &screen : HostScreens()) {
        QAction *open = fiscal->addAction(screen.code + QStringLiteral(" - ") + screen.caption);
        open->setObjectName(QStringLiteral("mnu") + screen.code);
        const QString code = screen.code;
        connect(open, &QAction::triggered, this, [this, code] { OpenScreen(code, Variant()); });
    }

    QMenu *window = menuBar()->addMenu(QStringLiteral("&Janela"));
    window->setObjectName(QStringLiteral("mnuJanela"));
    QAction *cascade = window->addAction(QStringLiteral("&Cascata"), m_mdiArea,
                                         &QMdiArea::cascadeSubWindows);
    cascade->setObjectName(QStringLiteral("mnuCascata"));
    QAction *tile = window->addAction(QStringLiteral("&Lado a lado"), m_mdiArea,
                                      &QMdiArea::tileSubWindows);
    tile->setObjectName(QStringLiteral("mnuLadoALado"));

    QMenu *help = menuBar()->addMenu(QStringLiteral("Aj&uda"));
    help->setObjectName(QStringLiteral("mnuAjuda"));
    QAction *about = help->addAction(QStringLiteral("&Sobre..."), this, &THostWindow::ShowAbout);
    about->setObjectName(QStringLiteral("mnuSobre"));
    about->setShortcut(QKeySequence(Qt::Key_F1));
}

void THostWindow::ShowAbout()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("frmSobre"));
    dialog.setWindowTitle(QStringLiteral("Sobre o sistema"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *name = new QLabel(windowTitle(), &dialog);
    name->setObjectName(QStringLiteral("lblSistema"));
    layout->addWidget(name);
    QStringList loaded;
    for (const TPackageModule *pkg : m_loader.modules())
        if (pkg->state() == TPackageModule::State::Initialized)
            loaded.append(pkg->fileName());
    auto *modules = new QLabel(loaded.isEmpty() ? QStringLiteral("Nenhum módulo carregado.")
                                                : QStringLiteral("Módulos carregados: %1").arg(loaded.join(QStringLiteral(", "))),
                               &dialog);
    modules->setObjectName(QStringLiteral("lblModulos"));
    layout->addWidget(modules);
    auto *close = new QPushButton(QStringLiteral("Fechar"), &dialog);
    close->setObjectName(QStringLiteral("btnFechar"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close);
    dialog.exec();
}

void THostWindow::refreshStatus()
{
    const Session &session = HostSession();
    const QString none = QStringLiteral("-");
    auto orNone = [&](const QString &value) { return value.isEmpty() ? none : value; };
    m_company->setText(QStringLiteral("Empresa: %1").arg(orNone(session.Company())));
    m_branch->setText(QStringLiteral("Filial: %1").arg(orNone(session.Branch())));
    m_date->setText(QStringLiteral("Data de processamento: %1")
                        .arg(session.ProcessingDate(session.Branch()).toString(QStringLiteral("dd/MM/yyyy"))));
    // The signed-in operator, as the sign-in's reply names them.
    QString who = orNone(session.OperatorCode());
    if (!session.OperatorName().isEmpty())
        who += QStringLiteral(" - ") + session.OperatorName();
    m_operator->setText(QStringLiteral("Operador: %1").arg(who));
}

QString THostWindow::moduleFileOf(const QString &code) const
{
    for (const HostScreen &screen : HostScreens())
        if (screen.code.compare(code, Qt::CaseInsensitive) == 0)
            return QDir(m_modulesDir).filePath(screen.moduleFile);
    return {};
}

bool THostWindow::OpenScreen(const QString &code, const Variant &param)
{
    if (m_shutDown)
        return false;
    const QString file = moduleFileOf(code);
    if (file.isEmpty()) {
        ShowError(QStringLiteral("A tela %1 não existe neste sistema.").arg(code));
        return false;
    }
    // A module that asked to be unloaded must be loaded afresh, not reused; inside a
    // nested loop it cannot be unloaded yet, and its entries must not be called.
    ProcessUnloads();
    const TPackageModule &module = m_loader.moduleFor(file);
    if (module.state() == TPackageModule::State::Initialized && UnLoadingBPLs().contains(module.handle())) {
        ShowError(QStringLiteral("A tela %1 ainda está sendo fechada. Tente novamente em seguida.").arg(code));
        return false;
    }
    QString error;
    const bool opened = m_loader.Open(file, param, error);
    if (!opened && !error.isEmpty())
        ShowError(QStringLiteral("Não foi possível abrir a tela %1. %2").arg(code, error));
    return opened;
}

// Runs every deferred deletion, including those that deletions post in turn (a
// form's MDI frame goes after the form), so that no object of a module's classes, and
// no object holding a module's text, outlives the module's code.
static void flushDeferredDeletes()
{
    for (int pass = 0; pass < 8; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool THostWindow::safeToUnload()
{
    // Inside a nested event loop (a modal dialog, a server call's wait) the code that
    // started it may belong to a module; wait for the outermost loop.
    return QThread::currentThread()->loopLevel() <= 1;
}

bool THostWindow::ProcessUnloads()
{
    if (!safeToUnload())
        return UnLoadingBPLs().isEmpty();
    // Deferred deletions first: a released screen's destruction may list its module,
    // and objects of a module's classes must go while its code is still mapped.
    flushDeferredDeletes();
    if (UnLoadingBPLs().isEmpty())
        return true;
    const QStringList failures = m_loader.ProcessUnloadList();
    for (const QString &failure : failures)
        ShowError(failure);
    return UnLoadingBPLs().isEmpty();
}

void THostWindow::Shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // Forms are destroyed without being closed, as at the end of the application;
    // a screen's destruction puts its module on the unload list.
    Application()->DestroyComponents();
    flushDeferredDeletes();
    QStringList failures = m_loader.UnloadAll();
    for (const QString &failure : failures)
        qWarning("%s", qPrintable(failure));
}

void THostWindow::closeEvent(QCloseEvent *event)
{
    Shutdown();
    event->accept();
}
