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
T symbol(const TPackageSpec &spec, const char *name)
{
    return reinterpret_cast<T>(dlsym(spec.handle(), name));
}

} // namespace

TEST(PackageLoader, LoadsCallsAndUnloadsForRealWithFreshStateOnReload)
{
    TPackageSpec spec(probe("probe_sound.so"));
    ASSERT_TRUE(spec.load()) << spec.errorString().toStdString();
    EXPECT_EQ(spec.state(), TPackageSpec::State::Initialized);
    ASSERT_NE(spec.infoTable(), nullptr);
    EXPECT_STREQ(spec.infoTable()->Units[0].Name, "ProbeUnit");
    EXPECT_TRUE(symbol<bool (*)()>(spec, "ProbeStarted")());

    EXPECT_TRUE(spec.callIniProc(Variant()));
    EXPECT_TRUE(spec.callIniProc(Variant::null()));
    EXPECT_EQ(symbol<int (*)()>(spec, "ProbeCalls")(), 2);

    EXPECT_TRUE(spec.unload()) << spec.errorString().toStdString();
    EXPECT_EQ(spec.state(), TPackageSpec::State::Unloaded);
    EXPECT_FALSE(spec.isResident());

    ASSERT_TRUE(spec.load());
    EXPECT_EQ(symbol<int (*)()>(spec, "ProbeCalls")(), 0);
    EXPECT_EQ(spec.loadCount(), 2);
    EXPECT_TRUE(spec.unload());
}

TEST(PackageLoader, ReportsAFailureOfTheModuleAndGoesOn)
{
    TPackageSpec spec(probe("probe_sound.so"));
    ASSERT_TRUE(spec.load());
    EXPECT_FALSE(spec.callIniProc(Variant::array({Variant("falha")})));
    EXPECT_EQ(spec.errorString(), QStringLiteral("Falha pedida pelo teste."));
    EXPECT_TRUE(spec.callIniProc(Variant()));
    EXPECT_FALSE(spec.hasError());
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
        TPackageSpec spec(probe(c.file));
        EXPECT_FALSE(spec.load());
        EXPECT_EQ(spec.state(), TPackageSpec::State::Unloaded);
        EXPECT_TRUE(spec.errorString().startsWith(QString::fromUtf8(c.message)))
            << spec.errorString().toStdString();
        EXPECT_FALSE(spec.isResident());
        EXPECT_FALSE(spec.callIniProc(Variant()));
    }
}

TEST(PackageLoader, UnloadsWhatIsOnTheUnloadListOnly)
{
    TPackageLoader loader;
    QString error;
    ASSERT_TRUE(loader.Open(probe("probe_sound.so"), Variant(), error));
    TPackageSpec &spec = loader.spec(probe("probe_sound.so"));
    void *handle = spec.handle();

    UnLoadingBPLs().append(reinterpret_cast<void *>(0x1)); // not ours: dropped
    EXPECT_TRUE(loader.ProcessUnloadList().isEmpty());
    EXPECT_TRUE(UnLoadingBPLs().isEmpty());
    EXPECT_EQ(spec.state(), TPackageSpec::State::Initialized);

    UnLoadingBPLs() << handle << handle; // listed twice: unloaded once
    EXPECT_TRUE(loader.ProcessUnloadList().isEmpty());
    EXPECT_TRUE(UnLoadingBPLs().isEmpty());
    EXPECT_EQ(spec.state(), TPackageSpec::State::Unloaded);
    EXPECT_FALSE(spec.isResident());

    // Opening again loads the file again.
    ASSERT_TRUE(loader.Open(probe("probe_sound.so"), Variant(), error));
    EXPECT_EQ(spec.loadCount(), 2);
    EXPECT_EQ(symbol<int (*)()>(spec, "ProbeCalls")(), 1);
    EXPECT_TRUE(loader.UnloadAll().isEmpty());
    EXPECT_FALSE(spec.isResident());
}
