#pragma once
// List processes: big lists fetched in processes of their own. The database client
// library serialises the fetches of all threads of one process on a lock of its own
// when the database is remote, so sixteen workers listing at once queue on it; N
// children of this same program, each with its own connection, do not share it.
//
// The main process starts `server/listprocesses` children at start
// (`nfse-appserver --list-process`, the socket of each on descriptor 3; the
// settings file and the environment give the child its database and password, as
// they give the server). A worker thread that runs a list method, past the door's
// token, session and right checks, hands the method's name and arguments to a free
// child over its socket and gets back the encoded packet, which becomes the
// method's result as it stands. Frames both ways are a 4-byte little-endian length,
// one byte of kind and the payload (docs/architecture.md, "List processes").
//
// A child that dies (or whose socket breaks) during a call gives that call an
// ERemoteError and is replaced at once; the next call uses the new one. Stop()
// closes every socket (a child ends at the end of its input), waits, then signals
// the ones that do not end.
#include "platform/framework/core/variant/Variant.h"

#include <QString>

#include <optional>

class ServerLog;
class ServerSettings;

namespace list_processes {

// The command-line switch of the child role.
inline constexpr char kRoleSwitch[] = "--list-process";
// The descriptor the child finds its socket on.
inline constexpr int kChildSocket = 3;

// Starts the pool of `settings.listProcesses` children of `program` (none when 0).
// Called once by the main process before it serves; logs each child's start.
void Start(const ServerSettings &settings, ServerLog &log, const QString &program);
// Stops the children in order: sockets closed, then up to `graceMs` for them to
// end, then SIGTERM and SIGKILL. Waits for calls in progress first (the server
// stops its workers before this).
void Stop(int graceMs = 5000);
// The children's process ids (for tests and the log).
QList<qint64> ChildPids();

// In a worker of the main process: the encoded packet of `method` run by a list
// process, or empty when no pool runs (the caller then runs the method itself).
// Throws ERemoteError with the child's own failure text, or a Portuguese text when
// the child died during the call.
std::optional<Variant> Forward(const QString &method, const VariantArray &args);

// The child's whole life: serves frames on kChildSocket until its input ends.
// Returns the process's exit code.
int RunChild(const ServerSettings &settings);

} // namespace list_processes
