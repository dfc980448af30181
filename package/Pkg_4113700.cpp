// The module definition Pkg_4113700: its unit table with the units' start-up and
// shut-down steps, and the entry points that the host's package loader looks up by
// name. Every entry catches inside the module and reports through TPackageError, so
// that no exception crosses into the host.
#include "contracts/Package.h"
#include "platform/framework/gui/base/Abort.h"
#include "screens/Cli_4113700_01/Cli_4113700_01.h"
#include "screens/Cli_4113700_02/Cli_4113700_02.h"
#include "screens/Cli_4113700_03/Cli_4113700_03.h"

#include <exception>

#define PKG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char *const Requires[] = {"nfse_core", "nfse_framework"};

// The module's own units, after the units they use and in the order their
// start-up steps must run; Cli_4113700_01 stands last.
const TPackageUnit Units[] = {
    {"Cli_4113700_02", &Cli_4113700_02_Initialization, &Cli_4113700_02_Finalization},
    {"Cli_4113700_04", nullptr, nullptr},
    {"Cli_4113700_03", &Cli_4113700_03_Initialization, nullptr},
    {"Cli_4113700_01", &Cli_4113700_01_Initialization, &Cli_4113700_01_Finalization},
};

const TPackageInfoTable PackageInfoTable = {
    "Pkg_4113700",
    int(sizeof(Requires) / sizeof(Requires[0])),
    Requires,
    int(sizeof(Units) / sizeof(Units[0])),
    Units,
};

void report(TPackageError *Error, const QString &message)
{
    if (Error && !Error->Failed) {
        Error->Failed = true;
        Error->Message = message;
    }
}

QString textOf(const std::exception &error) { return QString::fromUtf8(error.what()); }

// Runs one step; returns false with Error filled when it threw.
bool runStep(void (*step)(), const char *unit, TPackageError *Error)
{
    if (!step)
        return true;
    try {
        step();
        return true;
    } catch (const std::exception &error) {
        report(Error, QStringLiteral("unidade %1: %2").arg(QLatin1String(unit), textOf(error)));
    } catch (...) {
        report(Error, QStringLiteral("unidade %1: erro inesperado.").arg(QLatin1String(unit)));
    }
    return false;
}

} // namespace

PKG_EXPORT const TPackageInfoTable *GetPackageInfoTable() { return &PackageInfoTable; }

PKG_EXPORT void Initialize(TPackageError *Error)
{
    const int count = PackageInfoTable.UnitCount;
    for (int i = 0; i < count; ++i) {
        if (!runStep(Units[i].Initialization, Units[i].Name, Error)) {
            // The units already started shut down again, so the host can close the file.
            for (int j = i - 1; j >= 0; --j)
                runStep(Units[j].Finalization, Units[j].Name, nullptr);
            return;
        }
    }
}

PKG_EXPORT void Finalize(TPackageError *Error)
{
    for (int i = PackageInfoTable.UnitCount - 1; i >= 0; --i)
        runStep(Units[i].Finalization, Units[i].Name, Error);
}

PKG_EXPORT void IniProc(Variant Param, TPackageError *Error)
{
    try {
        Cria4113700_01(Param);
    } catch (const EAbort &) {
        // The user was already told; the host adds nothing.
        report(Error, QString());
    } catch (const std::exception &error) {
        report(Error, textOf(error));
    } catch (...) {
        report(Error, QStringLiteral("Erro inesperado ao abrir a tela DFS61000."));
    }
}
