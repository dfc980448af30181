// The package loader on tiny real modules: entries resolved by name, start-up and
// shut-down steps, a real unload with fresh static state on the next load, and the
// messages for a missing file, a missing or misnamed entry and a failing start-up.
#include "contracts/HostRoutines.h"
#include "platform/host/PackageLoader.h"

#include <QDir>

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

QString probe(const char *name) { return QDir(QStringLiteral(PROBE_DIR)).filePath(QLatin1String(name)); }

template <typename T>
T symbol(const TPackageModule &pkg, const char *name)
{
    return reinterpret_cast<T>(dlsym(pkg.handle(), name));
}

} // namespace

TEST(PackageLoader, LoadsCallsAndUnloadsForRealWithFreshStateOnReload)
{
    TPackageModule pkg(probe("probe_sound.so"));
    ASSERT_TRUE(pkg.load()) << pkg.errorString().toStdString();
    EXPECT_EQ(pkg.state(), TPackageModule::State::Initialized);
    ASSERT_NE(pkg.infoTable(), nullptr);
    EXPECT_STREQ(pkg.infoTable()->Units[0].Name, "ProbeUnit");
    EXPECT_TRUE(symbol<bool (*)()>(pkg, "ProbeStarted")());

    EXPECT_TRUE(pkg.callIniProc(Variant()));
    EXPECT_TRUE(pkg.callIniProc(Variant::null()));
    EXPECT_EQ(symbol<int (*)()>(pkg, "ProbeCalls")(), 2);

    EXPECT_TRUE(pkg.unload()) << pkg.errorString().toStdString();
    EXPECT_EQ(pkg.state(), TPackageModule::State::Unloaded);
    EXPECT_FALSE(pkg.isResident());

    ASSERT_TRUE(pkg.load());
    EXPECT_EQ(symbol<int (*)()>(pkg, "ProbeCalls")(), 0);
    EXPECT_EQ(pkg.loadCount(), 2);
    EXPECT_TRUE(pkg.unload());
}

TEST(PackageLoader, ReportsAFailureOfTheModuleAndGoesOn)
{
    TPackageModule pkg(probe("probe_sound.so"));
    ASSERT_TRUE(pkg.load());
    EXPECT_FALSE(pkg.callIniProc(Variant::array({Variant("falha")})));
    EXPECT_EQ(pkg.errorString(), QStringLiteral("Falha pedida pelo teste."));
    EXPECT_TRUE(pkg.callIniProc(Variant()));
    EXPECT_FALSE(pkg.hasError());
}

TEST(PackageLoader, BrokenModulesGiveAClearMessageAndLeaveNothingLoaded)
{
    struct Case {
        const char *file;
        const char *message;
    };
    const Case cases[] = {
        {"nao_existe.so", "O módulo nao_existe.so não foi encontrado na pasta "},
        {"probe_no_finalize.so", "O módulo probe_no_finalize.so não é um pacote válido: falta a rotina Finalize."},
        {"probe_wrong_name.so", "O módulo probe_wrong_name.so não é um pacote válido: falta a rotina IniProc."},
        {"probe_bad_start.so",
         "Falha na inicialização do módulo probe_bad_start.so: falha simulada na inicialização"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TPackageModule pkg(probe(c.file));
        EXPECT_FALSE(pkg.load());
        EXPECT_EQ(pkg.state(), TPackageModule::State::Unloaded);
        EXPECT_TRUE(pkg.errorString().startsWith(QString::fromUtf8(c.message)))
            << pkg.errorString().toStdString();
        EXPECT_FALSE(pkg.isResident());
        EXPECT_FALSE(pkg.callIniProc(Variant()));
    }
}

TEST(PackageLoader, UnloadsWhatIsOnTheUnloadListOnly)
{
    TPackageLoader loader;
    QString error;
    ASSERT_TRUE(loader.Open(probe("probe_sound.so"), Variant(), error));
    TPackageModule &pkg = loader.moduleFor(probe("probe_sound.so"));
    void *handle = pkg.handle();

    UnLoadingBPLs().append(reinterpret_cast<void *>(0x1)); // not ours: dropped
    EXPECT_TRUE(loader.ProcessUnloadList().isEmpty());
    EXPECT_TRUE(UnLoadingBPLs().isEmpty());
    EXPECT_EQ(pkg.state(), TPackageModule::State::Initialized);

    UnLoadingBPLs() << handle << handle; // listed twice: unloaded once
    EXPECT_TRUE(loader.ProcessUnloadList().isEmpty());
    EXPECT_TRUE(UnLoadingBPLs().isEmpty());
    EXPECT_EQ(pkg.state(), TPackageModule::State::Unloaded);
    EXPECT_FALSE(pkg.isResident());

    // Opening again loads the file again.
    ASSERT_TRUE(loader.Open(probe("probe_sound.so"), Variant(), error));
    EXPECT_EQ(pkg.loadCount(), 2);
    EXPECT_EQ(symbol<int (*)()>(pkg, "ProbeCalls")(), 1);
    EXPECT_TRUE(loader.UnloadAll().isEmpty());
    EXPECT_FALSE(pkg.isResident());
}
