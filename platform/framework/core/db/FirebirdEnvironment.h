// The project-local Firebird client configuration. The embedded engine opens a database
// file exclusively per process unless its client library reads a firebird.conf with
// ServerMode = SuperClassic; this prepares a folder of the project's own with that file
// and links to the system's plugins and messages, and points FIREBIRD at it, so that
// nfse-host and nfse-appserver share one database file with no server and no global
// file changed. Call it at start, before the first database connection of the process.
#pragma once

#include <QString>

namespace nfse::db {

// The folder that holds the project's run-time files (databases, Firebird folder):
// $NFSE_RUN_DIR when set; else run/ at the root of the source tree found by walking up
// from the executable (a folder with CMakePresets.json); else run/ under the current
// directory.
QString RunDir();

// Prepares <runDir>/firebird (runDir empty: RunDir()) and sets the process's FIREBIRD
// variable to it. Idempotent; safe to call again with the same folder. Returns the
// folder. Throws std::runtime_error with a Portuguese message when the folder cannot be
// written or the system's Firebird 3 files are missing.
QString PrepareFirebirdEnvironment(const QString &runDir = QString());

// The folder the last PrepareFirebirdEnvironment of this process set, or empty.
QString PreparedFirebirdFolder();

// Shuts the embedded engine down if the process loaded the client library, after
// every connection of the process was closed. A process that used the embedded engine
// calls it before it returns from main: left to its own exit handlers, the engine's
// threads can outlive the structures they use and crash the process at exit.
void ShutdownFirebird();

// The system folder whose plugins, intl and firebird.msg the project folder links to:
// $NFSE_FIREBIRD_ROOT when set, else Debian's /usr/lib/x86_64-linux-gnu/firebird/3.0.
QString SystemFirebirdRoot();

} // namespace nfse::db
