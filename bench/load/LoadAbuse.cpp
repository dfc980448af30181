// Connections that do not behave, beside the clients: silent ones that send nothing,
// ones that declare a 4 GiB text, ones that pour zero bytes, and on a TLS server
// ones that start a handshake and never finish it (the server has done its half) or
// finish it and then say nothing; each opened again as soon as the server closes
// it, as an attacker would. And a newcomer that opens a fresh connection for every
// call, so that the run tells whether new connections of a well-behaved client
// still get in.
#include "bench/load/LoadInternal.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/net/NetError.h"
#include "platform/framework/core/net/RpcClient.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <openssl/err.h>
#include <openssl/ssl.h>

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

enum class Role { Silent, Oversized, Flood, TlsStalled, TlsIdle };

struct Peer {
    int fd = -1;
    Role role = Role::Silent;
    quint16 port = 0;      // its server
    bool sent = false;     // the oversized header, the stalled handshake's hello
    SSL *ssl = nullptr;    // TlsIdle: the handshake, then nothing
    bool wantWrite = false;
};

// One ClientHello, made once by a real TLS client on memory buffers: a stalled
// connection sends it and never answers the server's reply.
QByteArray ClientHello(SSL_CTX *context)
{
    SSL *ssl = SSL_new(context);
    BIO *in = BIO_new(BIO_s_mem());
    BIO *out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    SSL_do_handshake(ssl);
    QByteArray hello;
    char chunk[4096];
    for (int n; (n = BIO_read(out, chunk, sizeof chunk)) > 0;)
        hello.append(chunk, n);
    SSL_free(ssl);
    return hello;
}

// A connection to the server from `from` (an address of the loopback network, in
// network order): the abuse comes from a machine of its own, not the clerks'.
int Open(quint16 port, in_addr_t from)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in source = {};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = from;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0) {
        ::close(fd);
        return -1;
    }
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
    const in_addr_t from = ::inet_addr(o.abuseFrom.toLatin1().constData());
    std::vector<Peer> peers;
    // Each kind spread in turn over the servers.
    const auto add = [&](int count, Role role) {
        for (int i = 0; i < count; ++i)
            peers.push_back({-1, role, shared.PortOf(i)});
    };
    add(o.abuseSilent, Role::Silent);
    add(o.abuseOversized, Role::Oversized);
    add(o.abuseFlood, Role::Flood);
    add(o.abuseTlsStalled, Role::TlsStalled);
    add(o.abuseTlsIdle, Role::TlsIdle);
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr); // the attacker does not care who answers
    const QByteArray hello = ClientHello(context);
    const auto close = [&tally](Peer &p, bool byServer) {
        if (p.ssl)
            SSL_free(p.ssl);
        p.ssl = nullptr;
        ::close(p.fd);
        p.fd = -1;
        if (byServer)
            ++tally.closedByServer;
    };
    static const char zeros[16384] = {};
    static const char huge[] = "\xdb\xff\xff\xff\xff"; // a text of 4 GiB follows
    char sink[16384];
    std::vector<pollfd> polled(peers.size());
    while (!shared.stop && Now() < shared.deadlineMs) {
        for (size_t i = 0; i < peers.size(); ++i) {
            Peer &p = peers[i];
            if (p.fd < 0) {
                p.fd = Open(p.port, from);
                p.sent = false;
                p.wantWrite = true;
                if (p.fd >= 0)
                    ++tally.opened;
                if (p.fd >= 0 && p.role == Role::TlsIdle) {
                    p.ssl = SSL_new(context);
                    SSL_set_fd(p.ssl, p.fd);
                    SSL_set_connect_state(p.ssl);
                }
            }
            const bool writing = p.role == Role::Flood ||
                                 ((p.role == Role::Oversized || p.role == Role::TlsStalled) && !p.sent) ||
                                 (p.role == Role::TlsIdle && p.wantWrite);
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
            if (p.role == Role::TlsIdle) {
                if (!(ev & (POLLIN | POLLOUT | POLLHUP | POLLERR)))
                    continue;
                // The handshake, then reads only (the server's session tickets, its
                // last message, its close).
                const int r = SSL_is_init_finished(p.ssl) ? SSL_read(p.ssl, sink, sizeof sink) : SSL_do_handshake(p.ssl);
                const int e = r > 0 ? SSL_ERROR_NONE : SSL_get_error(p.ssl, r);
                p.wantWrite = e == SSL_ERROR_WANT_WRITE;
                if (r > 0 && SSL_is_init_finished(p.ssl) && ev & POLLIN)
                    ++tally.replies;
                if (e != SSL_ERROR_NONE && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                    ERR_clear_error();
                    close(p, true);
                }
                continue;
            }
            if ((ev & POLLOUT) && p.role == Role::Flood)
                ::send(p.fd, zeros, sizeof zeros, MSG_NOSIGNAL | MSG_DONTWAIT);
            if ((ev & POLLOUT) && p.role == Role::Oversized && !p.sent)
                p.sent = ::send(p.fd, huge, 5, MSG_NOSIGNAL | MSG_DONTWAIT) == 5;
            if ((ev & POLLOUT) && p.role == Role::TlsStalled && !p.sent)
                p.sent = ::send(p.fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL | MSG_DONTWAIT) == hello.size();
            if (ev & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(p.fd, sink, sizeof sink, MSG_DONTWAIT);
                if (n > 0)
                    ++tally.replies;
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                    close(p, true);
            }
        }
    }
    for (Peer &p : peers)
        if (p.fd >= 0)
            close(p, false);
    SSL_CTX_free(context);
}

void RunNewcomer(Shared &shared, Tally &tally)
{
    const QString name = QStringLiteral("GetTipoOper (conexão nova)");
    RpcClient::Options options;
    options.token = shared.token;
    options.caller = QStringLiteral("NOVO@loopback");
    options.callTimeoutMs = shared.options->callTimeoutMs;
    shared.UseTls(options);
    while (!shared.stop && Now() < shared.deadlineMs) {
        ++tally.calls;
        ++tally.callsBy[name];
        QElapsedTimer clock;
        clock.start();
        try {
            RpcClient client;
            client.Connect(QStringLiteral("127.0.0.1"), shared.PortOf(qsizetype(tally.calls)), options);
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
