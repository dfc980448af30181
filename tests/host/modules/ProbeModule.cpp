// A tiny module for the loader's tests, built in several variants: a sound one whose
// static state shows whether a reload starts afresh, and broken ones (an entry left
// out, an entry under a wrong name, a start-up step that fails).
#include "contracts/Package.h"

#include <stdexcept>

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int calls = 0;         // IniProc calls since the file was loaded
bool started = false;  // set by the start-up step, cleared by the shut-down step
QString lastParameter; // kind of the last parameter

void startUp()
{
#ifdef PROBE_FAIL_INITIALIZE
    throw std::runtime_error("falha simulada na inicialização");
#endif
    started = true;
}
void shutDown() { started = false; }

const TPackageUnit units[] = {{"ProbeUnit", &startUp, &shutDown}};
const TPackageInfoTable table = {"ProbeModule", 0, nullptr, 1, units};
} // namespace

PROBE_EXPORT const TPackageInfoTable *GetPackageInfoTable() { return &table; }

PROBE_EXPORT void Initialize(TPackageError *Error)
{
    try {
        startUp();
    } catch (const std::exception &error) {
        Error->Failed = true;
        Error->Message = QString::fromUtf8(error.what());
    }
}

#ifndef PROBE_OMIT_FINALIZE
PROBE_EXPORT void Finalize(TPackageError *) { shutDown(); }
#endif

#ifdef PROBE_MISNAME_INIPROC
PROBE_EXPORT void Iniproc(Variant Param, TPackageError *)
#else
PROBE_EXPORT void IniProc(Variant Param, TPackageError *Error)
#endif
{
    ++calls;
    lastParameter = Param.kindName();
#ifndef PROBE_MISNAME_INIPROC
    if (Param.isArray() && Param.count() > 0 && Param[0].toString() == QLatin1String("falha")) {
        Error->Failed = true;
        Error->Message = QStringLiteral("Falha pedida pelo teste.");
    }
#endif
}

PROBE_EXPORT int ProbeCalls() { return calls; }
PROBE_EXPORT bool ProbeStarted() { return started; }
