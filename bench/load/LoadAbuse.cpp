// Connections that do not behave, beside the clients: silent ones that send nothing,
// ones that declare a 4 GiB text, ones that pour zero bytes; each opened again as
// soon as the server closes it, as an attacker would. And a newcomer that opens a
// fresh connection for every call, so that the run tells whether new connections of
// a well-behaved client still get in.
#include "bench/load/LoadInternal.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/net/NetError.h"
#include "platform/framework/core/net/RpcClient.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace load {

namespace {

qint64 Now() { return QDateTime::currentMSecsSinceEpoch(); }

enum class Role { Silent, Oversized, Flood };

struct Peer {
    int fd = -1;
    Role role = Role::Silent;
    bool sent = false; // the oversized header
};

int Open(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void RaiseFileLimit()
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void RunAbuse(Shared &shared, AbuseTally &tally)
{
    const LoadOptions &o = *shared.options;
    std::vector<Peer> peers;
    for (int i = 0; i < o.abuseSilent; ++i)
        peers.push_back({-1, Role::Silent});
    for (int i = 0; i < o.abuseOversized; ++i)
        peers.push_back({-1, Role::Oversized});
    for (int i = 0; i < o.abuseFlood; ++i)
        peers.push_back({-1, Role::Flood});
    static const char zeros[16384] = {};
    static const char huge[] = "\xdb\xff\xff\xff\xff"; // a text of 4 GiB follows
    char sink[16384];
    std::vector<pollfd> polled(peers.size());
    while (!shared.stop && Now() < shared.deadlineMs) {
        for (size_t i = 0; i < peers.size(); ++i) {
            Peer &p = peers[i];
            if (p.fd < 0) {
                p.fd = Open(shared.port);
                p.sent = false;
                if (p.fd >= 0)
                    ++tally.opened;
            }
            const bool writing = p.role == Role::Flood || (p.role == Role::Oversized && !p.sent);
            polled[i].fd = p.fd;
            polled[i].events = short(POLLIN | (writing ? POLLOUT : 0));
            polled[i].revents = 0;
        }
        if (::poll(polled.data(), nfds_t(polled.size()), 50) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < peers.size(); ++i) {
            Peer &p = peers[i];
            if (p.fd < 0)
                continue;
            const short ev = polled[i].revents;
            if ((ev & POLLOUT) && p.role == Role::Flood)
                ::send(p.fd, zeros, sizeof zeros, MSG_NOSIGNAL | MSG_DONTWAIT);
            if ((ev & POLLOUT) && p.role == Role::Oversized && !p.sent)
                p.sent = ::send(p.fd, huge, 5, MSG_NOSIGNAL | MSG_DONTWAIT) == 5;
            if (ev & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(p.fd, sink, sizeof sink, MSG_DONTWAIT);
                if (n > 0)
                    ++tally.replies;
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    ::close(p.fd);
                    p.fd = -1;
                    ++tally.closedByServer;
                }
            }
        }
    }
    for (Peer &p : peers)
        if (p.fd >= 0)
            ::close(p.fd);
}

void RunNewcomer(Shared &shared, Tally &tally)
{
    const QString name = QStringLiteral("GetTipoOper (conexão nova)");
    RpcClient::Options options;
    options.token = shared.token;
    options.session = shared.session;
    options.caller = QStringLiteral("NOVO@loopback");
    options.callTimeoutMs = shared.options->callTimeoutMs;
    while (!shared.stop && Now() < shared.deadlineMs) {
        ++tally.calls;
        ++tally.callsBy[name];
        QElapsedTimer clock;
        clock.start();
        try {
            RpcClient client;
            client.Connect(QStringLiteral("127.0.0.1"), shared.port, options);
            const Variant result = client.Call(QString::fromLatin1(AppServer::ServerName), QStringLiteral("GetTipoOper"),
                                               {Variant(""), Variant("T"), Variant("S")});
            bool failed = false;
            Variant payload;
            if (!AppServer::Unwrap(result, failed, payload) || failed) {
                ++tally.failures[name];
                ++tally.errors[KindOf(QStringLiteral("conexão nova: ") + payload.toString())];
            } else {
                tally.latencyMs[name].push_back(double(clock.nsecsElapsed()) / 1e6);
            }
        } catch (const ENetError &error) {
            ++tally.failures[name];
            ++tally.errors[KindOf(QStringLiteral("conexão nova: ") + error.message())];
        }
        QThread::msleep(100);
    }
}

} // namespace load
