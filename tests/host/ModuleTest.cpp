// The real module PKG_4113700, dlopen'ed by the host's loader: IniProc with the host's
// parameter (Null, Empty, a company), one screen at a time, the parameter kept while
// the module stays loaded, fresh state after a reload, and the unload test of the
// screen's destruction (file and unit keys, another live screen, the module's other
// windows released, host shutdown). Copies of the module file under other names and a
// test copy with hooks stand in for what only the file name or a later flow decides.
#include "tests/support/ScreenEnvironment.h"

#include "contracts/HostRoutines.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/components/TMaskEdit.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/framework/gui/forms/TForm.h"
#include "platform/host/HostWindow.h"
#include "platform/host/PackageLoader.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMdiSubWindow>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

const QString RealModule = QDir(QStringLiteral(MODULES_DIR)).filePath(QStringLiteral("PKG_4113700.so"));

class ModuleFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostSession().Reset();
        // The real screen connects to its app server and checks its company in the database.
        screens::Environment &environment = screens::Environment::Get();
        ASSERT_TRUE(environment.Ready()) << environment.Problem().toStdString();
        environment.UseRealServer();
        HostSession().SetCompany(QStringLiteral("07"));
        auto recorder = std::make_unique<RecordingPresenter>();
        messages = recorder.get();
        SetPresenter(std::move(recorder));
        UnLoadingBPLs().clear();
        host = std::make_unique<THostWindow>(loader, QStringLiteral(MODULES_DIR));
        host->show();
    }
    void TearDown() override
    {
        host.reset();
        loader.UnloadAll();
        SetPresenter(nullptr);
    }

    // A copy of the real module under `name` (a relative path inside a temporary folder).
    QString copyAs(const QString &name)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(RealModule, path)) << path.toStdString();
        return path;
    }

    bool open(const QString &module, const Variant &param)
    {
        QString error;
        const bool opened = loader.Open(module, param, error);
        EXPECT_TRUE(opened) << error.toStdString();
        return opened;
    }

    static QList<TForm *> screens()
    {
        QList<TForm *> found;
        for (int i = 0; i < Application()->ComponentCount(); ++i)
            if (auto *form = qobject_cast<TForm *>(Application()->Components(i)))
                if (QLatin1String(form->metaObject()->className()) == QLatin1String("Tfrm4113700_01"))
                    found.append(form);
        return found;
    }
    static QString company(TForm *screen)
    {
        return screen->findChild<TMaskEdit *>(QStringLiteral("medCdEmpresa"))->Text();
    }
    // The one screen there is, checked.
    static TForm *onlyScreen()
    {
        const QList<TForm *> all = screens();
        EXPECT_EQ(all.size(), 1);
        return all.isEmpty() ? nullptr : all.first();
    }
    // Closes the screen as its close box does, then lets the destruction and any
    // unload happen, as back in the event loop.
    void closeAndSettle(TForm *screen)
    {
        ASSERT_TRUE(screen->Close());
        EXPECT_TRUE(host->ProcessUnloads());
    }

    static bool resident(const QString &module)
    {
        void *handle = dlopen(QFile::encodeName(module).constData(), RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            dlclose(handle);
        return handle != nullptr;
    }

    QTemporaryDir dir;
    TPackageLoader loader;
    std::unique_ptr<THostWindow> host;
    RecordingPresenter *messages = nullptr;
};

TEST_F(ModuleFrame, FirstCallWithNullShowsTheScreenWithTheHostCompany)
{
    ASSERT_TRUE(host->OpenScreen(QStringLiteral("DFS61000"), Variant::null()));
    TForm *screen = onlyScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(company(screen), QStringLiteral("07"));
    EXPECT_EQ(screen->Caption(), QStringLiteral("Transmissão Nota Fiscal de Serviço Eletrônica (Londrina - PR)"));
    ASSERT_NE(screen->MdiSubWindow(), nullptr);
    EXPECT_EQ(host->mdiArea()->currentSubWindow(), screen->MdiSubWindow());
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(messages->messages.isEmpty());
}

TEST_F(ModuleFrame, ParameterIsKeptForTheNextScreenWhileTheModuleStaysLoaded)
{
    // A file name without the code at position 5 keeps the module loaded across closes.
    const QString module = copyAs(QStringLiteral("Pkg4113700.so"));

    ASSERT_TRUE(open(module, Variant::array({Variant("03")})));
    TForm *first = onlyScreen();
    EXPECT_EQ(company(first), QStringLiteral("03"));

    // Another window in front: a second call brings the same screen back to the front.
    QMdiSubWindow *other = host->mdiArea()->addSubWindow(new QWidget);
    other->show();
    host->mdiArea()->setActiveSubWindow(other);
    ASSERT_TRUE(open(module, Variant::array({Variant("05")})));
    EXPECT_EQ(onlyScreen(), first);
    EXPECT_EQ(company(first), QStringLiteral("03"));
    EXPECT_EQ(host->mdiArea()->currentSubWindow(), first->MdiSubWindow());
    delete other;

    closeAndSettle(first);
    EXPECT_TRUE(screens().isEmpty());
    EXPECT_TRUE(resident(module));
    ASSERT_TRUE(open(module, Variant::null()));
    EXPECT_EQ(company(onlyScreen()), QStringLiteral("05")); // stored while the screen was open

    closeAndSettle(onlyScreen());
    ASSERT_TRUE(open(module, Variant::array({Variant("03")})));
    closeAndSettle(onlyScreen());
    ASSERT_TRUE(open(module, Variant::null()));
    EXPECT_EQ(company(onlyScreen()), QStringLiteral("03"));

    closeAndSettle(onlyScreen());
    ASSERT_TRUE(open(module, Variant()));
    EXPECT_EQ(company(onlyScreen()), QStringLiteral("07")); // Empty replaced the company
    EXPECT_TRUE(messages->messages.isEmpty());
}

TEST_F(ModuleFrame, AParameterTheScreenCannotReadGivesAnErrorAndTheHostGoesOn)
{
    const Variant unreadable[] = {Variant("03"), Variant(VariantArray())};
    for (const Variant &param : unreadable) {
        SCOPED_TRACE(param.kindName().toStdString());
        host->OpenScreen(QStringLiteral("DFS61000"), param);
        ASSERT_EQ(messages->messages.size(), 1);
        const RecordedMessage message = messages->takeFirst();
        EXPECT_EQ(message.kind, MessageKind::Error);
        EXPECT_FALSE(message.text.isEmpty());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        for (TForm *screen : screens())
            closeAndSettle(screen);
    }
    ASSERT_TRUE(host->OpenScreen(QStringLiteral("DFS61000"), Variant::array({Variant("03")})));
    EXPECT_EQ(company(onlyScreen()), QStringLiteral("03"));
}

TEST_F(ModuleFrame, ClosingTheScreenUnloadsTheModuleAndTheNextOpeningStartsAfresh)
{
    ASSERT_TRUE(host->OpenScreen(QStringLiteral("DFS61000"), Variant::array({Variant("03")})));
    EXPECT_EQ(company(onlyScreen()), QStringLiteral("03"));
    closeAndSettle(onlyScreen());
    EXPECT_FALSE(resident(RealModule));
    EXPECT_TRUE(UnLoadingBPLs().isEmpty());

    ASSERT_TRUE(host->OpenScreen(QStringLiteral("DFS61000"), Variant::null()));
    EXPECT_EQ(company(onlyScreen()), QStringLiteral("07")); // the 03 went with the old state
    EXPECT_EQ(loader.moduleFor(RealModule).loadCount(), 2);
}

TEST_F(ModuleFrame, TheFileNameDecidesWhetherClosingUnloads)
{
    struct Case {
        QString name;
        bool unloads;
    };
    const QString longFolder = QString(260, QLatin1Char('d')).replace(100, 1, QLatin1Char('/'));
    const Case cases[] = {
        {QStringLiteral("PKG_4113700.so"), true},
        {QStringLiteral("pkg_4113700.so"), true},              // case is ignored
        {QStringLiteral("PKG.so"), false},                     // too short for the code
        {longFolder + QStringLiteral("/PKG_4113700.so"), false}, // path cut at 255 characters
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString module = copyAs(c.name);
        ASSERT_TRUE(open(module, Variant()));
        closeAndSettle(onlyScreen());
        EXPECT_EQ(resident(module), !c.unloads);
        EXPECT_TRUE(UnLoadingBPLs().isEmpty());
        loader.UnloadAll();
        EXPECT_FALSE(resident(module));
    }
}

TEST_F(ModuleFrame, ASecondLiveScreenKeepsTheModuleUntilItGoesToo)
{
    ASSERT_TRUE(open(RealModule, Variant()));
    TForm *first = onlyScreen();
    ASSERT_TRUE(first->Close()); // released once back in the event loop
    ASSERT_TRUE(open(RealModule, Variant()));
    // The second screen's creation waits for its server connection in an event loop,
    // where the first may already be destroyed (its destruction then sees the second
    // alive); the module must stay loaded for the second either way.
    ASSERT_GE(screens().size(), 1);

    EXPECT_TRUE(host->ProcessUnloads()); // the first one is destroyed now
    EXPECT_TRUE(resident(RealModule));
    TForm *second = onlyScreen();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());

    closeAndSettle(second);
    EXPECT_FALSE(resident(RealModule));
}

TEST_F(ModuleFrame, HostShutdownWithTheScreenOpenListsAndUnloadsTheModule)
{
    ASSERT_TRUE(host->OpenScreen(QStringLiteral("DFS61000"), Variant()));
    void *handle = loader.moduleFor(RealModule).handle();
    TForm *own = TForm::Create<TForm>(Application()); // a window of the host, not the module

    // What the end of the application does first: every owned form is destroyed.
    Application()->DestroyComponents();
    EXPECT_EQ(UnLoadingBPLs(), QList<void *>({handle}));
    Q_UNUSED(own);
    host->Shutdown();
    EXPECT_FALSE(resident(RealModule));
    EXPECT_TRUE(UnLoadingBPLs().isEmpty());
}

#ifdef HOOKED_MODULE
TEST_F(ModuleFrame, TheUnitNameOfTheScreenClassDecidesWhetherItsDestructionUnloads)
{
    const QString module = QStringLiteral(HOOKED_MODULE);
    ASSERT_TRUE(loader.moduleFor(module).load()); // no IniProc: only the hook's screens
    auto *openScreen = reinterpret_cast<TForm *(*)(int)>(dlsym(loader.moduleFor(module).handle(), "HookOpenScreen"));
    ASSERT_NE(openScreen, nullptr);

    // A unit name without "Cli_": no unload request.
    TForm *noPrefix = openScreen(0);
    noPrefix->Free();
    EXPECT_TRUE(UnLoadingBPLs().isEmpty());

    // The unit name in capitals: the request comes.
    TForm *capitals = openScreen(1);
    capitals->Free();
    EXPECT_EQ(UnLoadingBPLs().size(), 1);
    EXPECT_TRUE(host->ProcessUnloads());
    EXPECT_FALSE(resident(module));
}

TEST_F(ModuleFrame, AMainScreenReleasedByAnotherOneDoesNotReleaseItBack)
{
    const QString module = QStringLiteral(HOOKED_MODULE);
    ASSERT_TRUE(open(module, Variant())); // the real screen
    auto *openScreen = reinterpret_cast<TForm *(*)(int)>(dlsym(loader.moduleFor(module).handle(), "HookOpenScreen"));
    ASSERT_NE(openScreen, nullptr);
    TForm *other = openScreen(1); // another main screen class of the same module
    ASSERT_EQ(Application()->ComponentCount(), 2);

    // Its destruction releases the real screen, whose own test runs meanwhile.
    other->Free();
    EXPECT_EQ(Application()->ComponentCount(), 0);
    EXPECT_TRUE(host->ProcessUnloads());
    EXPECT_FALSE(resident(module));
}

TEST_F(ModuleFrame, TheLastScreenReleasesTheModulesOtherWindowsOnly)
{
    const QString module = QStringLiteral(HOOKED_MODULE);
    ASSERT_TRUE(open(module, Variant()));
    TForm *screen = onlyScreen();
    auto *leave = reinterpret_cast<void (*)(int)>(dlsym(loader.moduleFor(module).handle(), "HookLeaveErrorsWindows"));
    ASSERT_NE(leave, nullptr);
    TForm *hostWindow = TForm::Create<TForm>(Application());
    leave(2);
    ASSERT_EQ(Application()->ComponentCount(), 4);

    screen->Free();
    EXPECT_EQ(Application()->ComponentCount(), 1);
    EXPECT_EQ(Application()->Components(0), hostWindow);
    EXPECT_EQ(UnLoadingBPLs().size(), 1);
    EXPECT_TRUE(host->ProcessUnloads());
    EXPECT_FALSE(resident(module));
    hostWindow->Free();
}
TEST_F(ModuleFrame, AModuleWithAWindowStillAliveIsNotUnloaded)
{
    const QString module = QStringLiteral(HOOKED_MODULE);
    ASSERT_TRUE(loader.moduleFor(module).load());
    void *handle = loader.moduleFor(module).handle();
    auto *leave = reinterpret_cast<TForm *(*)()>(dlsym(handle, "HookLeaveStrayWindow"));
    ASSERT_NE(leave, nullptr);
    TForm *stray = leave();

    UnLoadingBPLs().append(handle);
    EXPECT_TRUE(host->ProcessUnloads());
    ASSERT_EQ(messages->messages.size(), 1);
    EXPECT_EQ(messages->takeFirst().text,
              QStringLiteral("O módulo PKG_4113700.so não foi descarregado: a janela frm4113700_04 "
                             "(THookErrorsWindow) ainda existe."));
    EXPECT_TRUE(resident(module));
    EXPECT_EQ(loader.moduleFor(module).state(), TPackageModule::State::Initialized);

    stray->Free();
    UnLoadingBPLs().append(handle);
    EXPECT_TRUE(host->ProcessUnloads());
    EXPECT_FALSE(resident(module));
    EXPECT_TRUE(messages->messages.isEmpty());
}
#endif

TEST_F(ModuleFrame, AModuleWaitingToBeUnloadedIsNotEnteredFromANestedLoop)
{
    ASSERT_TRUE(loader.moduleFor(RealModule).load());

    // Two loops deep, as inside a modal dialog: a module listed there cannot go yet.
    bool opened = true;
    QEventLoop outer;
    QTimer::singleShot(0, &outer, [&] {
        QEventLoop inner;
        QTimer::singleShot(0, &inner, [&] {
            UnLoadingBPLs().append(loader.moduleFor(RealModule).handle());
            opened = host->OpenScreen(QStringLiteral("DFS61000"), Variant());
            inner.quit();
        });
        inner.exec();
        outer.quit();
    });
    outer.exec();
    EXPECT_FALSE(opened);
    EXPECT_EQ(messages->takeFirst().text,
              QStringLiteral("A tela DFS61000 ainda está sendo fechada. Tente novamente em seguida."));
    EXPECT_TRUE(screens().isEmpty());

    // Back at the outermost level it is unloaded, then loaded afresh.
    EXPECT_TRUE(host->OpenScreen(QStringLiteral("DFS61000"), Variant()));
    EXPECT_EQ(loader.moduleFor(RealModule).loadCount(), 2);
    EXPECT_EQ(screens().size(), 1);
}

TEST_F(ModuleFrame, AModuleThatCannotBeUsedGivesAMessageAndTheHostGoesOn)
{
    struct Case {
        const char *probe;
        const char *message;
    };
    const Case cases[] = {
        {nullptr, "Não foi possível abrir a tela DFS61000. O módulo PKG_4113700.so não foi encontrado na pasta "},
        {"probe_wrong_name.so",
         "Não foi possível abrir a tela DFS61000. O módulo PKG_4113700.so não é um pacote válido: falta a rotina IniProc."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.probe ? c.probe : "(sem arquivo)");
        QTemporaryDir modules;
        if (c.probe) {
            ASSERT_TRUE(QFile::copy(QDir(QStringLiteral(PROBE_DIR)).filePath(QLatin1String(c.probe)),
                                    QDir(modules.path()).filePath(QStringLiteral("PKG_4113700.so"))));
        }
        TPackageLoader otherLoader;
        THostWindow other(otherLoader, modules.path());
        EXPECT_FALSE(other.OpenScreen(QStringLiteral("DFS61000"), Variant()));
        ASSERT_EQ(messages->messages.size(), 1);
        const RecordedMessage message = messages->takeFirst();
        EXPECT_EQ(message.kind, MessageKind::Error);
        EXPECT_TRUE(message.text.startsWith(QString::fromUtf8(c.message))) << message.text.toStdString();
    }
    // The host still opens what it can.
    EXPECT_TRUE(host->OpenScreen(QStringLiteral("DFS61000"), Variant()));
    EXPECT_FALSE(host->OpenScreen(QStringLiteral("XYZ00000"), Variant()));
    EXPECT_EQ(messages->takeFirst().text, QStringLiteral("A tela XYZ00000 não existe neste sistema."));
}

} // namespace
