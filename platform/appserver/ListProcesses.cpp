// The pool of list processes and the child's loop.
#include "platform/appserver/ListProcesses.h"

#include "contracts/AppServer.h"
#include "platform/appserver/NetServer.h"
#include "platform/appserver/RemoteDataModule.h"
#include "platform/appserver/ServerLog.h"
#include "platform/appserver/ServerSettings.h"
#include "platform/appserver/common/ServerDatabase.h"
#include "platform/appserver/common/ThreadConnection.h"
#include "platform/framework/core/data/DatabaseError.h"
#include "platform/framework/core/db/FirebirdCursor.h"
#include "platform/framework/core/net/WireCodec.h"

#include <QSqlDatabase>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace list_processes {
namespace {

// Frame kinds. A request is the encoded array [method, [args...]]; a reply is the
// packet's bytes as they stand, a non-packet result encoded, or a failure text.
enum Kind : unsigned char { KindRequest = 1, KindPacket = 2, KindValue = 3, KindFailure = 4 };

constexpr quint32 kMaxRequestBytes = 1u << 20;
constexpr int kHeaderBytes = 5;

bool WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// False at the end of input or on an error (errno 0 for a clean end before any byte).
bool ReadAll(int fd, char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = 0;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool WriteFrame(int fd, Kind kind, const QByteArray &payload)
{
    char header[kHeaderBytes];
    const quint32 length = quint32(payload.size());
    for (int i = 0; i < 4; ++i)
        header[i] = char((length >> (8 * i)) & 0xff);
    header[4] = char(kind);
    return WriteAll(fd, header, sizeof header) && WriteAll(fd, payload.constData(), size_t(payload.size()));
}

// A frame of at most maxBytes; false when the peer ended, broke or sent more.
bool ReadFrame(int fd, quint64 maxBytes, Kind &kind, QByteArray &payload)
{
    unsigned char header[kHeaderBytes];
    if (!ReadAll(fd, reinterpret_cast<char *>(header), sizeof header))
        return false;
    const quint32 length = quint32(header[0]) | quint32(header[1]) << 8 | quint32(header[2]) << 16 |
                           quint32(header[3]) << 24;
    if (length > maxBytes)
        return false;
    kind = Kind(header[4]);
    payload.resize(qsizetype(length));
    return ReadAll(fd, payload.data(), length);
}

// Waits up to `ms` for `pid` to end; true when it did (and was reaped).
bool Reap(pid_t pid, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends `pid` whatever state it is in: SIGTERM, then SIGKILL if it does not go.
void EndChild(pid_t pid, int graceMs)
{
    if (pid <= 0 || Reap(pid, 0))
        return;
    ::kill(pid, SIGTERM);
    if (!Reap(pid, graceMs)) {
        ::kill(pid, SIGKILL);
        Reap(pid, 10000);
    }
}

struct Child {
    pid_t pid = -1;
    int fd = -1;
    bool busy = false;
};

struct Pool {
    std::mutex mutex;
    std::condition_variable freed;
    std::vector<Child> children;
    bool running = false;
    QString program;
    QStringList arguments;
    ServerLog *log = nullptr;
    quint64 maxReplyBytes = 0;

    void Log(const QString &line)
    {
        if (log)
            log->Write(line);
    }

    // A new child on a new socket pair, or pid -1 (logged) when it cannot start.
    Child Spawn()
    {
        Child child;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            Log(QStringLiteral("erro: processo de listagem não iniciado: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            return child;
        }
        // A list's packet is megabytes: buffers of that order let it cross in a few
        // turns instead of hundreds of 200 KB ones (the kernel caps them at
        // net.core.wmem_max / rmem_max).
        for (int end : pair) {
            const int bytes = 4 << 20;
            ::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
            ::setsockopt(end, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        }
        // The child's end must not already be its target descriptor: dup2 onto itself
        // would keep close-on-exec.
        int childEnd = pair[1];
        if (childEnd <= kChildSocket) {
            childEnd = ::fcntl(pair[1], F_DUPFD_CLOEXEC, kChildSocket + 1);
            ::close(pair[1]);
        }
        const QByteArray programBytes = program.toLocal8Bit();
        std::vector<QByteArray> argBytes{programBytes};
        for (const QString &arg : arguments)
            argBytes.push_back(arg.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &arg : argBytes)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childEnd, kChildSocket);
        posix_spawn_file_actions_addclosefrom_np(&actions, kChildSocket + 1);
        // The server blocks its stop signals in every thread; the child takes them
        // as any program does.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, programBytes.constData(), &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(childEnd);
        if (rc != 0) {
            ::close(pair[0]);
            Log(QStringLiteral("erro: processo de listagem não iniciado (%1): %2")
                    .arg(program, QString::fromLocal8Bit(std::strerror(rc))));
            return child;
        }
        child.pid = pid;
        child.fd = pair[0];
        return child;
    }
};

Pool &ThePool()
{
    static Pool pool;
    return pool;
}

void Retire(Child &child)
{
    if (child.fd >= 0) {
        ::shutdown(child.fd, SHUT_RDWR);
        ::close(child.fd);
        child.fd = -1;
    }
    EndChild(child.pid, 2000);
    child.pid = -1;
}

} // namespace

void Start(const ServerSettings &settings, ServerLog &log, const QString &program)
{
    if (settings.listProcesses <= 0)
        return;
    Pool &pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.program = program;
    pool.arguments = QStringList{QString::fromLatin1(kRoleSwitch)};
    if (!settings.path.isEmpty())
        pool.arguments << QStringLiteral("--config") << settings.path;
    pool.log = &log;
    // A child answers a larger packet with the server's own failure for it, so a
    // longer frame means a child that no longer speaks the protocol.
    pool.maxReplyBytes = quint64(settings.maxMessageBytes) + kHeaderBytes;
    pool.children.clear();
    for (int i = 0; i < settings.listProcesses; ++i)
        pool.children.push_back(pool.Spawn());
    pool.running = true;
    QStringList pids;
    for (const Child &child : pool.children)
        pids << QString::number(child.pid);
    log.Write(QStringLiteral("%1 processo(s) de listagem: %2").arg(pool.children.size()).arg(pids.join(u' ')));
}

void Stop(int graceMs)
{
    Pool &pool = ThePool();
    std::unique_lock<std::mutex> lock(pool.mutex);
    if (!pool.running)
        return;
    pool.running = false;
    // Calls still in progress end first (the workers have stopped already, so
    // normally none is left); a waiting call is woken and refused.
    pool.freed.notify_all();
    pool.freed.wait_for(lock, std::chrono::milliseconds(graceMs), [&pool] {
        for (const Child &child : pool.children)
            if (child.busy)
                return false;
        return true;
    });
    // End of input for every child at once, then each is waited for. A call still
    // on a child past the grace gets the end too: its worker, woken with a failure,
    // closes that socket and ends that child itself (closing it here could hand
    // the descriptor's number to another file under the worker's read).
    for (Child &child : pool.children) {
        if (child.fd < 0)
            continue;
        ::shutdown(child.fd, SHUT_RDWR);
        if (!child.busy) {
            ::close(child.fd);
            child.fd = -1;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    for (Child &child : pool.children) {
        if (child.busy)
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (child.pid > 0 && !Reap(child.pid, int(std::max<qint64>(0, left.count()))))
            EndChild(child.pid, 2000);
        child.pid = -1;
    }
    // The slots stay: a worker past the grace still holds its own.
}

QList<qint64> ChildPids()
{
    Pool &pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    QList<qint64> pids;
    for (const Child &child : pool.children)
        if (child.pid > 0)
            pids << child.pid;
    return pids;
}

std::optional<Variant> Forward(const QString &method, const VariantArray &args)
{
    Pool &pool = ThePool();
    std::unique_lock<std::mutex> lock(pool.mutex);
    if (!pool.running)
        return std::nullopt;
    Child *slot = nullptr;
    pool.freed.wait(lock, [&] {
        if (!pool.running)
            return true;
        for (Child &child : pool.children)
            if (!child.busy) {
                slot = &child;
                return true;
            }
        return false;
    });
    if (!pool.running)
        throw ERemoteError(QStringLiteral("O servidor de aplicação está parando; tente de novo em instantes."));
    if (slot->fd < 0)
        *slot = pool.Spawn(); // one that could not start before
    if (slot->fd < 0)
        throw ERemoteError(QStringLiteral("Não foi possível iniciar o processo de listagem do servidor de aplicação."));
    slot->busy = true;
    const int fd = slot->fd;
    const quint64 maxReply = pool.maxReplyBytes;
    lock.unlock();

    Kind kind = KindFailure;
    QByteArray reply;
    const bool answered = WriteFrame(fd, KindRequest, Wire::EncodeVariant(Variant(VariantArray{method, Variant(args)}))) &&
                          ReadFrame(fd, maxReply, kind, reply);

    lock.lock();
    slot->busy = false;
    Child dead;
    if (!answered && !pool.running) {
        dead = *slot;
        *slot = Child();
    } else if (!answered) {
        dead = *slot;
        *slot = pool.Spawn();
        pool.Log(QStringLiteral("erro: o processo de listagem %1 terminou durante %2; substituído pelo processo %3")
                     .arg(dead.pid)
                     .arg(method)
                     .arg(slot->pid));
    }
    lock.unlock();
    pool.freed.notify_one();
    if (!answered) {
        Retire(dead); // reaped outside the lock: the other workers go on meanwhile
        throw ERemoteError(QStringLiteral("O processo de listagem do servidor de aplicação terminou durante a consulta "
                                          "(%1); nada foi alterado, tente de novo.")
                               .arg(method));
    }
    switch (kind) {
    case KindPacket:
        return Variant::packet(reply);
    case KindValue:
        return Wire::DecodeVariant(reply, Wire::Limits{qint64(maxReply)});
    case KindFailure:
        throw ERemoteError(QString::fromUtf8(reply));
    default:
        throw ERemoteError(QStringLiteral("Resposta inválida do processo de listagem do servidor de aplicação."));
    }
}

int RunChild(const ServerSettings &settings)
{
    // Ends with the server even if the server could not stop it (killed); the end
    // of input is the ordinary way.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int fd = kChildSocket;
    const QString connection = QStringLiteral("nfse-appserver-list");
    bool opened = false;
    const auto dropConnection = [&] {
        if (opened && QSqlDatabase::contains(connection)) {
            QSqlDatabase::database(connection, false).close();
            QSqlDatabase::removeDatabase(connection);
        }
        opened = false;
    };
    // Attached before the first list (on the attachment the invoice list reads),
    // so that it does not wait for it; a database that cannot be opened now is
    // tried again at each call, which says why.
    try {
        nfse::db::ThreadAttachment(settings.database);
    } catch (const std::exception &) {
    }
    const RemoteDataModule *module = RemoteDataModule::Find(QString::fromLatin1(AppServer::ServerName));
    Kind kind;
    QByteArray request;
    while (ReadFrame(fd, kMaxRequestBytes, kind, request)) {
        Kind replyKind = KindFailure;
        QByteArray reply;
        QString method;
        try {
            const Variant decoded = Wire::DecodeVariant(request);
            const VariantArray &parts = decoded.toArray();
            if (kind != KindRequest || parts.size() != 2)
                throw ERemoteError(QStringLiteral("Pedido inválido ao processo de listagem."));
            method = parts[0].toString();
            const RemoteMethodEntry *entry = module ? module->FindMethod(method) : nullptr;
            if (!entry)
                throw ERemoteError(QStringLiteral("Método %1 não existe no objeto %2 do servidor de aplicação.")
                                       .arg(method, QString::fromLatin1(AppServer::ServerName)));
            CallContext ctx;
            ctx.server = QString::fromLatin1(AppServer::ServerName);
            ctx.method = method;
            ctx.settings = &settings;
            ctx.openDatabase = [&]() -> QSqlDatabase {
                if (opened) {
                    QSqlDatabase db = QSqlDatabase::database(connection, false);
                    if (db.isOpen())
                        return db;
                    dropConnection();
                }
                QSqlDatabase db = OpenServerDatabase(settings, connection);
                opened = true;
                return db;
            };
            const Variant result = entry->call(parts[1].toArray(), ctx);
            if (result.isPacket() && result.toPacket().size() > settings.maxMessageBytes) {
                reply = OversizedResponseText(method, settings.maxMessageBytes).toUtf8();
            } else if (result.isPacket()) {
                replyKind = KindPacket;
                reply = result.toPacket();
            } else {
                replyKind = KindValue;
                reply = Wire::EncodeVariant(result);
            }
        } catch (const ERemoteError &error) {
            reply = error.message().toUtf8();
        } catch (const EDatabaseError &error) {
            reply = QByteArray(error.what());
        } catch (const std::exception &error) {
            reply = QStringLiteral("Erro interno do servidor de aplicação no método %1: %2")
                        .arg(method, QString::fromUtf8(error.what()))
                        .toUtf8();
        }
        // After a failure the connection may be what broke: the next call opens a new one.
        if (replyKind == KindFailure)
            dropConnection();
        if (!WriteFrame(fd, replyKind, reply))
            break;
    }
    ReleaseThreadConnections();
    nfse::db::ReleaseThreadAttachments();
    dropConnection();
    return 0;
}

} // namespace list_processes
