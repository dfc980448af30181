#pragma once
// The crash report of the programs: on a fatal signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) the process writes one line naming the program and the signal,
// then a backtrace, to standard error, and dies by that same signal (so that a
// parent or a core dump still sees the real cause). A handler that was there
// before (a sanitizer's, in debug builds) runs after the report and may end the
// process its own way. The handler only uses
// async-signal-safe calls and writes nothing else: no settings, no environment, no
// data of the process, so a report can be shared without leaking a secret.

// Installs the handlers; `program` (at most 63 bytes are kept) names the process in
// the report. Call it early in main; calling it again only renames the program.
void InstallCrashReport(const char *program);
