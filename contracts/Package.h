#pragma once
// The binary contract between the host's package loader and a loadable module: the
// exported entry points looked up by name, the unit table, and how an entry reports
// a failure. No exception crosses the module boundary: every entry catches inside the
// module and fills a TPackageError that the host shows.
#include "platform/framework/core/variant/Variant.h"

#include <QString>

// One unit of the module with its start-up and shut-down steps (either may be null).
// A step may throw; Initialize and Finalize catch it.
struct TPackageUnit {
    const char *Name;
    void (*Initialization)();
    void (*Finalization)();
};

// What GetPackageInfoTable gives: the libraries the module requires and its units, in
// start-up order (the module's own units last, after those they use).
struct TPackageInfoTable {
    const char *PackageName;
    int RequiresCount;
    const char *const *Requires;
    int UnitCount;
    const TPackageUnit *Units;
};

// Failure report of an entry point: Failed set and a Portuguese Message for the user;
// an empty Message means the module already told the user (a silent abort).
struct TPackageError {
    bool Failed = false;
    QString Message;
};

namespace PackageEntry {
inline constexpr char Initialize[] = "Initialize";
inline constexpr char Finalize[] = "Finalize";
inline constexpr char GetPackageInfoTable[] = "GetPackageInfoTable";
inline constexpr char IniProc[] = "IniProc";
} // namespace PackageEntry

extern "C" {
// Runs every unit's start-up step in table order. On a failure the units already
// started are shut down again in reverse order and Error describes the failure.
typedef void (*TInitializeProc)(TPackageError *Error);
// Runs the shut-down steps in reverse table order; every step runs even when an
// earlier one fails, and Error names the first failure.
typedef void (*TFinalizeProc)(TPackageError *Error);
typedef const TPackageInfoTable *(*TGetPackageInfoTableProc)();
// Opens the module's screen with the host's parameter (Empty, Null or an array whose
// element 0 is the company); a failure while creating or showing it comes back in Error.
typedef void (*TIniProcProc)(Variant Param, TPackageError *Error);
}
