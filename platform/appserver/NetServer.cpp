// Connections, the token and server-object checks, dispatch to the workers, and
// the call log.
#include "platform/appserver/NetServer.h"

#include "platform/appserver/Sessions.h"

#include "contracts/AppServer.h"
#include "platform/appserver/RemoteDataModule.h"
#include "platform/appserver/ServerLog.h"
#include "platform/framework/core/net/RpcMessage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpSocket>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Requests a client may queue while one of its calls runs; a synchronous client
// never has more than one.
constexpr int MaxQueuedPerClient = 16;
// A TLS connection begins with a handshake record; no MessagePack request does
// (0x16 would be the bare integer 22).
constexpr unsigned char TlsHandshakeRecord = 0x16;
// Threads for the TLS handshakes: a burst of them (clients whose grace ended at
// once) is shared out, so a clerk's handshake waits behind a quarter of it.
constexpr int HandshakeThreads = 4;
// A handshake that has begun must end within this time, so that a client that
// stalls mid-way does not hold a connection slot.
constexpr int HandshakeTimeoutMs = 15000;
// On a TLS server, how long a connection without the token keeps its slot before it
// can give way to a new one (see EvictOldest).
constexpr int TlsGiveWayGraceMs = 1000;
// How often the deadlines of the connections are looked at.
constexpr int SweepMs = 200;
// How long a refused client is given to read its last message.
constexpr int RefusalLingerMs = 2000;
// What Qt reads off one socket before the server has looked at it.
constexpr qint64 SocketReadChunk = 64 * 1024;
// Connections taken from the kernel's queue at a time: then the thread serves the
// rest of its work (the calls' requests and answers) before it takes more, however
// fast clients open them.
constexpr int AcceptBatch = 64;
// The kernel's queue of connections not yet taken: bursts (clients that open again
// as soon as they are closed) must not fill it, or a new client waits for its SYN
// to be sent again.
constexpr int ListenBacklog = 1024;

QString PeerOf(qintptr descriptor)
{
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return QStringLiteral("(desconhecido)");
    const QHostAddress host(reinterpret_cast<const sockaddr *>(&address));
    quint16 port = 0;
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return QStringLiteral("%1:%2").arg(host.toString()).arg(port);
}
} // namespace

QString OversizedResponseText(const QString &method, qint64 maxBytes)
{
    return QStringLiteral("A resposta de %1 excede o tamanho máximo de mensagem (%2 bytes).")
        .arg(ServerLog::Clean(method, 60))
        .arg(maxBytes);
}

// The TLS handshakes, on a thread of their own: each costs the key exchange and a
// signature, and a storm of them on the network thread would hold up the calls of
// the sessions already in. A socket whose handshake ends is handed to the network
// thread; one that fails is closed here. Only this thread touches `m_sockets`.
class TlsHandshakes : public QObject {
public:
    TlsHandshakes(const QSslConfiguration &configuration, QThread *home) : m_configuration(configuration), m_home(home) {}
    // Called on this thread; each posts its news to the network thread.
    std::function<void(quint64, QSslSocket *)> done;
    std::function<void(quint64, const QString &)> failed;

    void Start(quint64 order, qintptr descriptor)
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            ::close(int(descriptor));
            failed(order, socket->errorString());
            delete socket;
            return;
        }
        socket->setSslConfiguration(m_configuration);
        m_sockets.insert(order, socket);
        connect(socket, &QSslSocket::encrypted, this, [this, order] {
            // Handed over once the socket is out of its own signal.
            QMetaObject::invokeMethod(this, [this, order] { HandOver(order); }, Qt::QueuedConnection);
        });
        const auto fail = [this, order] {
            QSslSocket *s = m_sockets.value(order);
            if (!s || s->isEncrypted())
                return;
            m_sockets.remove(order);
            const QString why = s->errorString();
            s->disconnect(this);
            s->abort();
            s->deleteLater();
            failed(order, why);
        };
        connect(socket, &QSslSocket::errorOccurred, this, fail);
        connect(socket, &QSslSocket::disconnected, this, fail);
        socket->startServerEncryption();
    }
    void Abort(quint64 order)
    {
        if (QSslSocket *socket = m_sockets.take(order)) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }
    void AbortAll()
    {
        for (QSslSocket *socket : std::as_const(m_sockets)) {
            socket->disconnect(this);
            socket->abort();
            delete socket;
        }
        m_sockets.clear();
    }

private:
    void HandOver(quint64 order)
    {
        QSslSocket *socket = m_sockets.take(order);
        if (!socket)
            return; // aborted meanwhile
        socket->disconnect(this);
        socket->setParent(nullptr);
        socket->moveToThread(m_home);
        done(order, socket);
    }

    QSslConfiguration m_configuration;
    QThread *m_home;
    QHash<quint64, QSslSocket *> m_sockets;
};

struct NetServer::Pending {
    qintptr descriptor = -1; // owned by the handshake thread once `handshaking`
    bool handshaking = false;
    quint64 order = 0; // of arrival, shared with the clients' ids
    qint64 since = 0;  // on NetServer::m_clock
    QString peer;
    QString address;
    QSocketNotifier *notifier = nullptr;
};

struct NetServer::Client {
    quint64 id = 0; // also the order of arrival
    qint64 since = 0; // on NetServer::m_clock
    QTcpSocket *socket = nullptr;
    std::unique_ptr<Rpc::StreamReader> reader;
    QString peer;
    QString address;
    struct Queued {
        Rpc::Request request;
        qint64 size = 0;
    };
    std::deque<Queued> queue;
    qint64 queuedBytes = 0;
    qint64 accounted = 0; // its share of NetServer::m_buffered
    bool busy = false;
    bool started = false;       // has sent bytes
    bool authenticated = false; // has shown the right token
    int errors = 0;             // bad messages and calls with a wrong token
};

namespace {
// The request id leads, so that the lines of one call (and of one server among
// several) are found by it. `user`: the signed-in user of the call's session, when it
// had one.
QString CallLine(const QString &peer, const QString &requestId, const Rpc::Request &request, qint64 ms,
                 const QString &failure, const QString &user = QString())
{
    return QStringLiteral("chamada pedido=%1 peer=%2 caller=\"%3\" usuario=\"%4\" objeto=\"%5\" metodo=\"%6\" ms=%7 resultado=%8")
        .arg(requestId, peer, ServerLog::Clean(request.caller), user, ServerLog::Clean(request.server, 60),
             ServerLog::Clean(request.method, 60))
        .arg(ms)
        .arg(failure.isEmpty() ? QStringLiteral("ok") : QStringLiteral("falha \"%1\"").arg(ServerLog::Clean(failure, 200)));
}

QString AddressOf(const QString &peer)
{
    const qsizetype colon = peer.lastIndexOf(u':');
    return colon < 0 ? peer : peer.left(colon);
}
} // namespace

NetServer::NetServer(const ServerSettings &settings, ServerLog &log, WorkerPool::Opener opener,
                     QObject *parent)
    : QObject(parent), m_settings(settings), m_log(log),
      m_pool(std::make_unique<WorkerPool>(settings.workers, std::move(opener)))
{
    m_clock.start();
    m_instance = QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

NetServer::~NetServer()
{
    m_pool->Stop();
    CloseListener();
    StopHandshakes();
    for (Pending *pending : QList<Pending *>(m_pending.begin(), m_pending.end()))
        DropPending(pending, QString());
    for (Client *client : std::as_const(m_clients)) {
        client->socket->abort();
        delete client;
    }
    // Aborting one runs its disconnected handler, which looks into m_leaving.
    const QList<QTcpSocket *> leaving = m_leaving.keys();
    m_leaving.clear();
    for (QTcpSocket *socket : leaving)
        socket->abort();
    CloseLingering();
}

bool NetServer::Listen(QString &error)
{
    if (m_settings.Tls()) {
        if (!QSslSocket::supportsSsl()) {
            error = QStringLiteral("Conexão criptografada (TLS) indisponível neste computador: a biblioteca "
                                   "OpenSSL não foi carregada.");
            return false;
        }
        m_tls = QSslConfiguration::defaultConfiguration();
        m_tls.setLocalCertificateChain(m_settings.certificateChain);
        m_tls.setPrivateKey(m_settings.privateKey);
        m_tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients prove themselves by the token
        m_tls.setProtocol(QSsl::TlsV1_2OrLater);
        for (int i = 0; i < HandshakeThreads; ++i) {
            auto *thread = new QThread;
            thread->setObjectName(QStringLiteral("tls%1").arg(i + 1));
            auto *handshakes = new TlsHandshakes(m_tls, this->thread());
            handshakes->moveToThread(thread);
            handshakes->done = [this](quint64 order, QSslSocket *socket) {
                QMetaObject::invokeMethod(this, [this, order, socket] { Handshaken(order, socket); }, Qt::QueuedConnection);
            };
            handshakes->failed = [this](quint64 order, const QString &why) {
                QMetaObject::invokeMethod(this, [this, order, why] { HandshakeFailed(order, why); }, Qt::QueuedConnection);
            };
            thread->start();
            m_handshakeThreads.push_back(thread);
            m_handshakes.push_back(handshakes);
        }
    }
    // The listening socket is the server's own, not a QTcpServer: Qt's accepts until
    // the kernel's queue is empty when the server takes each connection as it comes,
    // and clients that open again at once keep that loop from ever ending.
    const QHostAddress host(m_settings.listenAddress);
    sockaddr_storage address = {};
    socklen_t length = 0;
    if (host.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(m_settings.port);
        in->sin_addr.s_addr = htonl(host.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(m_settings.port);
        const Q_IPV6ADDR bytes = host.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        length = sizeof(sockaddr_in6);
    }
    const auto failed = [&](const QString &why) {
        error = QStringLiteral("Não foi possível escutar em %1:%2 (%3).")
                    .arg(m_settings.listenAddress)
                    .arg(m_settings.port)
                    .arg(why);
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    };
    if (length == 0)
        return failed(QStringLiteral("endereço inválido"));
    m_listenFd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (m_listenFd < 0 || ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(m_listenFd, reinterpret_cast<const sockaddr *>(&address), length) != 0 ||
        ::listen(m_listenFd, ListenBacklog) != 0)
        return failed(errno == EADDRINUSE      ? QStringLiteral("o endereço já está em uso")
                      : errno == EACCES       ? QStringLiteral("sem permissão para usar esta porta")
                      : errno == EADDRNOTAVAIL ? QStringLiteral("o endereço não é deste computador")
                                              : QString::fromLocal8Bit(std::strerror(errno)));
    sockaddr_storage bound = {};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&bound), &boundLength) == 0)
        m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 *>(&bound)->sin6_port
                                                   : reinterpret_cast<const sockaddr_in *>(&bound)->sin_port);
    // Refused connections held open while they linger: a quarter of the descriptors
    // the process may open, between maxConnections/4 and 4 x maxConnections.
    rlimit files = {};
    const qint64 budget = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                              ? qint64(files.rlim_cur) / 4
                              : qint64(m_settings.maxConnections);
    m_lingerCap = size_t(std::clamp<qint64>(budget, qMax(1, m_settings.maxConnections / 4),
                                            4 * qint64(m_settings.maxConnections)));
    m_acceptNotifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &NetServer::Accept);
    auto *sweep = new QTimer(this);
    connect(sweep, &QTimer::timeout, this, &NetServer::Sweep);
    sweep->start(SweepMs);
    return true;
}

void NetServer::Sweep()
{
    // One timer for every connection's deadline: a timer each would cost more than
    // the connection itself when clients open thousands a second.
    const qint64 now = m_clock.elapsed();
    const int seconds = m_settings.authTimeoutMs / 1000;
    for (Pending *pending : QList<Pending *>(m_pending.begin(), m_pending.end())) {
        // Still in the handshake: nothing can be said to it in TLS.
        if (pending->handshaking && now - pending->since >= qMin(m_settings.authTimeoutMs, HandshakeTimeoutMs))
            DropPending(pending, QStringLiteral("negociação TLS não concluída a tempo"));
        else if (!pending->handshaking && now - pending->since >= m_settings.authTimeoutMs)
            DropPending(pending, QStringLiteral("nenhum dado em %1 s").arg(seconds));
    }
    const QList<Client *> clients = m_clients.values();
    for (Client *c : clients) {
        if (c->authenticated)
            continue;
        if (now - c->since >= m_settings.authTimeoutMs)
            Expel(c, QStringLiteral("nenhuma chamada com o token de acesso em %1 s").arg(seconds),
                  Rpc::ClosedBeforeTokenText(seconds), true);
    }
    DrainLingering(now);
    for (auto it = m_leaving.begin(); it != m_leaving.end();) {
        if (now < it.value()) {
            ++it;
            continue;
        }
        QTcpSocket *socket = it.key();
        it = m_leaving.erase(it);
        socket->abort();
        delete socket;
    }
}

quint16 NetServer::Port() const { return m_port; }

void NetServer::DropPending(Pending *pending, const QString &why)
{
    m_pending.remove(pending);
    if (pending->handshaking) {
        // The socket is the handshake thread's (or already on its way here, where
        // Handshaken finds no entry and closes it).
        const quint64 order = pending->order;
        if (TlsHandshakes *handshakes = HandshakesOf(order))
            QMetaObject::invokeMethod(handshakes, [handshakes, order] { handshakes->Abort(order); }, Qt::QueuedConnection);
    } else {
        delete pending->notifier;
        ::close(int(pending->descriptor));
    }
    if (!why.isEmpty())
        LogLimited(QStringLiteral("desconexão peer=%1 motivo=\"%2\"").arg(pending->peer, why));
    delete pending;
}

NetServer::Pending *NetServer::Handshaking(quint64 order) const
{
    for (Pending *pending : m_pending)
        if (pending->handshaking && pending->order == order)
            return pending;
    return nullptr;
}

void NetServer::Handshaken(quint64 order, QSslSocket *socket)
{
    Pending *pending = Handshaking(order);
    if (!pending || m_closing) {
        // Its time ran out, or it gave way, while the handshake ended.
        socket->abort();
        delete socket;
        return;
    }
    const QString peer = pending->peer;
    const qint64 since = pending->since;
    m_pending.remove(pending);
    delete pending;
    const QSslCipher cipher = socket->sessionCipher();
    m_log.Write(QStringLiteral("tls peer=%1 protocolo=%2 cifra=%3").arg(peer, cipher.protocolString(), cipher.name()));
    Adopt(socket, peer, order, since);
}

void NetServer::HandshakeFailed(quint64 order, const QString &why)
{
    if (Pending *pending = Handshaking(order)) {
        m_pending.remove(pending);
        LogLimited(QStringLiteral("desconexão peer=%1 motivo=\"falha na negociação TLS: %2\"")
                       .arg(pending->peer, ServerLog::Clean(why, 200)));
        delete pending;
    }
}

TlsHandshakes *NetServer::HandshakesOf(quint64 order) const
{
    return m_handshakes.empty() ? nullptr : m_handshakes[order % m_handshakes.size()];
}

void NetServer::StopHandshakes()
{
    for (TlsHandshakes *handshakes : m_handshakes)
        QMetaObject::invokeMethod(handshakes, [handshakes] { handshakes->AbortAll(); }, Qt::BlockingQueuedConnection);
    for (QThread *thread : m_handshakeThreads) {
        thread->quit();
        thread->wait();
        delete thread;
    }
    for (TlsHandshakes *handshakes : m_handshakes)
        delete handshakes;
    m_handshakeThreads.clear();
    m_handshakes.clear();
}

void NetServer::CloseListener()
{
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
}

bool NetServer::EvictOldest(const QString &address)
{
    // The oldest connection that has sent nothing gives way first, then the oldest
    // that is not sending right now; one whose bytes wait to be read is about to
    // show its token (a client sends its call as soon as it connects) and stays.
    const auto waiting = [](const Client *c) {
        int unread = 0;
        if (c->socket->bytesAvailable() > 0 ||
            (::ioctl(int(c->socket->socketDescriptor()), FIONREAD, &unread) == 0 && unread > 0))
            return true;
        return false;
    };
    // On a TLS server each new connection costs a handshake: a connection gives way
    // only once it has had its grace, so that clients opening connections as fast as
    // they can make the server do at most a slot's worth of handshakes per grace,
    // and are refused before any handshake otherwise.
    const qint64 now = m_clock.elapsed();
    const qint64 grace = m_settings.Tls() ? qMin<qint64>(TlsGiveWayGraceMs, m_settings.authTimeoutMs) : 0;
    std::vector<Client *> candidates;
    for (Client *client : std::as_const(m_clients))
        if (!client->authenticated && (address.isEmpty() || client->address == address) &&
            now - client->since >= grace)
            candidates.push_back(client);
    std::sort(candidates.begin(), candidates.end(), [](const Client *a, const Client *b) { return a->id < b->id; });
    Client *oldest = nullptr;
    for (int pass = 0; pass < 2 && !oldest; ++pass)
        for (Client *client : candidates)
            if ((pass == 1 || (!client->started && client->reader->Pending() == 0)) && !waiting(client)) {
                oldest = client;
                break;
            }
    Pending *pendingOldest = nullptr;
    for (Pending *pending : std::as_const(m_pending))
        if ((address.isEmpty() || pending->address == address) && now - pending->since >= grace &&
            (!pendingOldest || pending->order < pendingOldest->order))
            pendingOldest = pending;
    if (pendingOldest && (!oldest || pendingOldest->order < oldest->id)) {
        DropPending(pendingOldest, QStringLiteral("cedeu lugar a uma nova conexão"));
        return true;
    }
    if (!oldest)
        return false;
    Expel(oldest, QStringLiteral("cedeu lugar a uma nova conexão"), Rpc::GaveWayText(), true);
    return true;
}

QString NetServer::Heaviest() const
{
    // The address holding the most connections without the token gives way first: a
    // storm from a few addresses then takes its own slots, not those of a clerk
    // whose new connection is still in its TLS handshake.
    QHash<QString, int> held;
    for (const Client *client : std::as_const(m_clients))
        if (!client->authenticated)
            ++held[client->address];
    for (const Pending *pending : std::as_const(m_pending))
        ++held[pending->address];
    QString heaviest;
    int most = 0;
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            heaviest = it.key();
        }
    return heaviest;
}

QString NetServer::Admit(const QString &address)
{
    if (m_closing)
        return QStringLiteral("O servidor de aplicação está encerrando.");
    int atAddress = 0;
    for (const Client *client : std::as_const(m_clients))
        atAddress += client->address == address;
    for (const Pending *pending : std::as_const(m_pending))
        atAddress += pending->address == address;
    if (atAddress >= m_settings.maxPerAddress && !EvictOldest(address))
        return QStringLiteral("O servidor de aplicação recusou a conexão: limite de %1 conexões do endereço %2 "
                              "atingido.")
            .arg(m_settings.maxPerAddress)
            .arg(address);
    if (m_clients.size() + m_pending.size() >= m_settings.maxConnections && !EvictOldest(Heaviest()) &&
        !EvictOldest(QString()))
        return QStringLiteral("O servidor de aplicação recusou a conexão: limite de %1 conexões atingido.")
            .arg(m_settings.maxConnections);
    return {};
}

void NetServer::Accept()
{
    for (int i = 0; i < AcceptBatch && m_listenFd >= 0; ++i) {
        const int descriptor = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the queue stays readable, so look again a little
                // later instead of at once, for ever.
                LogLimited(QStringLiteral("aviso: conexão não aceita agora (%1)")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
                m_acceptNotifier->setEnabled(false);
                QTimer::singleShot(100, this, [this] {
                    if (m_acceptNotifier)
                        m_acceptNotifier->setEnabled(true);
                });
            }
            return;
        }
        if (m_settings.Tls())
            Incoming(descriptor);
        else
            IncomingPlain(descriptor);
    }
}

void NetServer::IncomingPlain(qintptr descriptor)
{
    const QString peer = PeerOf(descriptor);
    const QString refusal = Admit(AddressOf(peer));
    if (!refusal.isEmpty()) {
        LogLimited(QStringLiteral("recusada peer=%1 motivo=\"%2\"").arg(peer, refusal));
        if (m_closing || !SayLast(int(descriptor), LastMessage(refusal)))
            ::close(int(descriptor));
        return;
    }
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete socket;
        return;
    }
    Adopt(socket, peer, m_nextClient++, m_clock.elapsed());
}

void NetServer::Incoming(qintptr descriptor)
{
    const QString peer = PeerOf(descriptor);
    const QString refusal = Admit(AddressOf(peer));
    if (!refusal.isEmpty()) {
        // No answer can be read before a TLS handshake: the connection closes after
        // the linger, so that a client opening connections again and again waits
        // there instead of back in the kernel's queue, ahead of the others.
        LogLimited(QStringLiteral("recusada peer=%1 motivo=\"%2\"").arg(peer, refusal));
        if (m_closing)
            ::close(int(descriptor));
        else
            Linger(int(descriptor));
        return;
    }
    auto *pending = new Pending;
    pending->descriptor = descriptor;
    pending->order = m_nextClient++;
    pending->peer = peer;
    pending->address = AddressOf(peer);
    pending->notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    m_pending.insert(pending);
    connect(pending->notifier, &QSocketNotifier::activated, this, [this, pending] { Classify(pending); });
    pending->since = m_clock.elapsed(); // a connection that sends nothing holds no slot for long (Sweep)
}

void NetServer::Classify(Pending *pending)
{
    unsigned char first = 0;
    const ssize_t n = ::recv(int(pending->descriptor), &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    m_pending.remove(pending);
    delete pending->notifier; // before a socket takes the descriptor over
    pending->notifier = nullptr;
    const qintptr descriptor = pending->descriptor;
    const QString peer = pending->peer;
    const quint64 order = pending->order;
    if (n <= 0) {
        delete pending;
        ::close(int(descriptor));
        LogLimited(QStringLiteral("desconexão peer=%1 motivo=\"desconectou sem enviar dados\"").arg(peer));
        return;
    }

    if (first == TlsHandshakeRecord) {
        // Keeps its slot (and can give way) while the handshake thread has it.
        pending->handshaking = true;
        pending->notifier = nullptr;
        m_pending.insert(pending);
        TlsHandshakes *handshakes = HandshakesOf(order);
        QMetaObject::invokeMethod(
            handshakes, [handshakes, order, descriptor] { handshakes->Start(order, descriptor); }, Qt::QueuedConnection);
        return;
    }
    delete pending;

    // Plain text on a TLS server: one answer in the client's own protocol, so that
    // it can tell its user why, then the connection goes. What the client sent is
    // read and dropped, so that closing does not reset the answer away.
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete socket;
        return;
    }
    LogLimited(QStringLiteral("recusada peer=%1 motivo=\"conexão sem TLS\"").arg(peer));
    Farewell(socket, QStringLiteral("O servidor de aplicação aceita apenas conexões criptografadas (TLS): ative "
                                    "server/tls na configuração da sessão."));
}

void NetServer::Adopt(QTcpSocket *socket, const QString &peer, quint64 order, qint64 since)
{
    auto *client = new Client;
    client->id = order;
    client->socket = socket;
    client->peer = peer;
    client->address = AddressOf(peer);
    Wire::Limits limits;
    limits.maxMessageBytes = m_settings.maxMessageBytes;
    client->reader = std::make_unique<Rpc::StreamReader>(limits);
    const ServerSettings *settings = &m_settings;
    client->reader->LimitUntilToken(m_settings.preAuthMessageBytes,
                                    [settings](const QString &token) { return settings->TokenMatches(token); });
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setReadBufferSize(SocketReadChunk);
    m_clients.insert(client->id, client);
    const quint64 id = client->id;
    connect(socket, &QTcpSocket::readyRead, this, [this, id] {
        if (Client *c = m_clients.value(id))
            ReadFrom(c);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] {
        if (Client *c = m_clients.value(id))
            Drop(c, QStringLiteral("desconectou"));
    });
    // The next queued call waits while answers pile up unread (see StartNext).
    connect(socket, &QTcpSocket::bytesWritten, this, [this, id] {
        if (Client *c = m_clients.value(id))
            StartNext(c);
    });
    client->since = since; // the token is due by authTimeoutMs from the arrival (Sweep)
    LogLimited(QStringLiteral("conexão peer=%1%2")
                    .arg(peer, qobject_cast<QSslSocket *>(socket) ? QStringLiteral(" (TLS)") : QString()));
    // Read at once: a client sends its call as soon as it connects (a TLS one with
    // the end of its handshake, already read by the handshake thread), and so shows
    // its token before it could be asked to give way. (The read may drop the client:
    // nothing after it.)
    if (socket->bytesAvailable() > 0)
        ReadFrom(client);
    else if (!qobject_cast<QSslSocket *>(socket))
        socket->waitForReadyRead(0);
}

void NetServer::ReadFrom(Client *client)
{
    if (m_closing)
        return;
    const quint64 id = client->id;
    try {
        const QByteArray bytes = client->socket->readAll();
        if (!client->started && !bytes.isEmpty()) {
            client->started = true;
            if (!m_settings.Tls() && uchar(bytes.front()) == TlsHandshakeRecord) {
                Drop(client, QStringLiteral("o cliente pediu TLS e este servidor não tem certificado configurado"));
                return;
            }
        }
        if (m_buffered + bytes.size() > m_settings.maxBufferedBytes) {
            Expel(client, QStringLiteral("limite de memória de recepção do servidor atingido"),
                  QStringLiteral("O servidor de aplicação está sem espaço para receber mensagens agora; tente "
                                 "novamente em instantes."));
            return;
        }
        client->reader->Feed(bytes);
        if (client->reader->TokenAccepted())
            Authenticated(client);
        Rpc::Message message;
        while (m_clients.contains(id) && client->reader->Next(message)) {
            if (!message.invalid.isEmpty() || message.type != Rpc::TypeRequest) {
                ProtocolError(client, message.type == Rpc::TypeRequest ? message.request.msgid : 0,
                              message.invalid.isEmpty() ? QStringLiteral("O servidor de aplicação aceita apenas chamadas.")
                                                        : message.invalid,
                              false);
                continue;
            }
            if (client->queue.size() >= size_t(MaxQueuedPerClient)) {
                Expel(client, QStringLiteral("chamadas demais em espera"),
                      QStringLiteral("O servidor de aplicação encerrou a conexão: mais de %1 chamadas em espera "
                                     "nesta conexão.")
                          .arg(MaxQueuedPerClient));
                return;
            }
            client->queue.push_back({std::move(message.request), message.size});
            client->queuedBytes += message.size;
            StartNext(client);
        }
        if (m_clients.contains(id))
            Account(client);
    } catch (const EWireError &error) {
        // The stream cannot be resynchronised: say why, then drop the client.
        Expel(client, error.message(), error.message());
    }
}

void NetServer::Account(Client *client)
{
    const qint64 now = client->reader->Pending() + client->queuedBytes;
    m_buffered += now - client->accounted;
    client->accounted = now;
}

void NetServer::Authenticated(Client *client)
{
    client->authenticated = true;
}

void NetServer::ProtocolError(Client *client, quint32 msgid, const QString &reason, bool wrapped,
                              const QString &line)
{
    ++client->errors;
    if (client->errors == 1)
        LogLimited(line.isEmpty() ? QStringLiteral("chamada inválida peer=%1 motivo=\"%2\"")
                                        .arg(client->peer, ServerLog::Clean(reason, 200))
                                  : line);
    if (client->errors >= m_settings.maxProtocolErrors) {
        Expel(client, QStringLiteral("erros de protocolo demais; último: %1").arg(reason),
              QStringLiteral("O servidor de aplicação encerrou a conexão após %1 mensagem(ns) inválida(s); última: %2")
                  .arg(client->errors)
                  .arg(reason));
        return;
    }
    Rpc::Response response;
    response.msgid = msgid;
    if (wrapped)
        response.result = AppServer::WrapFailure(reason);
    else
        response.error = reason;
    Send(client, Rpc::EncodeResponse(response));
}

void NetServer::StartNext(Client *client)
{
    if (m_closing || client->busy || client->queue.empty())
        return;
    // A client that does not read its answers gets no more of them meanwhile.
    if (client->socket->bytesToWrite() > m_settings.maxMessageBytes)
        return;
    Client::Queued next = std::move(client->queue.front());
    client->queue.pop_front();
    client->queuedBytes -= next.size;
    Account(client);
    client->busy = true;
    Dispatch(client, std::move(next.request));
}

void NetServer::Dispatch(Client *client, Rpc::Request request)
{
    QElapsedTimer clock;
    clock.start();
    const QString requestId = QStringLiteral("%1-%2").arg(m_instance).arg(m_nextRequest++);

    // Checks that need no worker: the token first, so that a caller without it
    // learns nothing about the server objects.
    QString failure;
    if (!m_settings.TokenMatches(request.token)) {
        // Counted with the bad messages: a wrong token is tried a few times at most,
        // and logged once per connection.
        const quint64 id = client->id;
        const QString denied = QStringLiteral("Acesso negado ao servidor de aplicação: token de acesso inválido.");
        client->busy = false;
        ProtocolError(client, request.msgid, denied, true,
                      CallLine(client->peer, requestId, request, clock.elapsed(), denied));
        if (Client *still = m_clients.value(id))
            StartNext(still);
        return;
    }
    Authenticated(client);
    if (!RemoteDataModule::Find(request.server))
        failure = QStringLiteral("Objeto %1 não existe neste servidor de aplicação.")
                      .arg(ServerLog::Clean(request.server, 60));
    if (!failure.isEmpty()) {
        Rpc::Response response;
        response.msgid = request.msgid;
        response.result = AppServer::WrapFailure(failure);
        Send(client, Rpc::EncodeResponse(response));
        LogCall(client, requestId, request, clock.elapsed(), failure);
        client->busy = false;
        StartNext(client);
        return;
    }

    ++m_inFlight;
    const quint64 id = client->id;
    const ServerSettings *settings = &m_settings;
    const qint64 maxBytes = m_settings.maxMessageBytes;
    const QString address = client->address;
    m_pool->Submit([this, id, settings, maxBytes, clock, requestId, address, request = std::move(request)](
                       int worker, const std::function<QSqlDatabase()> &openDatabase) {
        CallContext ctx;
        ctx.server = request.server;
        ctx.method = request.method;
        ctx.caller = request.caller;
        ctx.peer = address;
        ctx.sessionKey = request.session;
        ctx.worker = worker;
        ctx.requestId = requestId;
        ctx.settings = settings;
        ctx.log = &m_log;
        ctx.openDatabase = openDatabase;
        QString outcome;
        Rpc::Response response;
        response.msgid = request.msgid;
        const RemoteDataModule *module = RemoteDataModule::Find(request.server);
        // Every object but "Sessao" needs a live session with the method's right; a
        // refused call runs nothing.
        if (request.server != QLatin1String(Sessions::ServerName)) {
            try {
                outcome = Sessions::Admit(ctx, *module, request.method);
            } catch (const ERemoteError &error) {
                outcome = error.message();
            } catch (const std::exception &error) {
                outcome = QStringLiteral("Erro interno do servidor de aplicação ao verificar a sessão: %1")
                              .arg(QString::fromUtf8(error.what()));
            }
        }
        if (outcome.isEmpty())
            response.result = module->Invoke(request.method, request.args, ctx, outcome);
        else
            response.result = AppServer::WrapFailure(outcome);
        const QString user = ctx.operatorCode;
        QByteArray bytes = Rpc::EncodeResponse(response);
        if (bytes.size() > maxBytes) {
            outcome = OversizedResponseText(request.method, maxBytes);
            response.result = AppServer::WrapFailure(outcome);
            bytes = Rpc::EncodeResponse(response);
        }
        const qint64 ms = clock.elapsed();
        // Back to the network thread; the client may have gone meanwhile.
        QMetaObject::invokeMethod(
            this,
            [this, id, bytes = std::move(bytes), requestId, request, ms, outcome, user] {
                --m_inFlight;
                Client *target = m_clients.value(id);
                LogCall(target, requestId, request, ms, outcome, user);
                if (!target)
                    return;
                Send(target, bytes);
                target->busy = false;
                StartNext(target);
            },
            Qt::QueuedConnection);
    });
}

void NetServer::Send(Client *client, const QByteArray &bytes)
{
    if (client->socket->state() == QAbstractSocket::ConnectedState)
        client->socket->write(bytes);
}

void NetServer::Drop(Client *client, const QString &why)
{
    const QString line = QStringLiteral("desconexão peer=%1 motivo=\"%2\"%3")
                             .arg(client->peer, ServerLog::Clean(why, 200),
                                  client->errors > 0 ? QStringLiteral(" erros=%1").arg(client->errors) : QString());
    if (client->authenticated)
        m_log.Write(line);
    else
        LogLimited(line);
    m_clients.remove(client->id);
    m_buffered -= client->accounted;
    client->socket->disconnect(this);
    client->socket->disconnectFromHost();
    client->socket->deleteLater();
    delete client;
}

void NetServer::Expel(Client *client, const QString &why, const QString &reply, bool deleteNow)
{
    const QString line = QStringLiteral("desconexão peer=%1 motivo=\"%2\"%3")
                             .arg(client->peer, ServerLog::Clean(why, 200),
                                  client->errors > 0 ? QStringLiteral(" erros=%1").arg(client->errors) : QString());
    if (client->authenticated)
        m_log.Write(line);
    else
        LogLimited(line);
    m_clients.remove(client->id);
    m_buffered -= client->accounted;
    QTcpSocket *socket = client->socket;
    socket->disconnect(this);
    delete client;
    Farewell(socket, reply, deleteNow);
}

void NetServer::Farewell(QTcpSocket *socket, const QString &reply, bool deleteNow)
{
    // Deleted at once where the socket is not in one of its own signals: thousands
    // of connections a second must not wait in the thread's queue of deletions.
    const auto dispose = [socket, deleteNow] {
        socket->abort();
        if (deleteNow)
            delete socket;
        else
            socket->deleteLater();
    };
    socket->setParent(this);
    const QByteArray last = LastMessage(reply);
    // A plain connection with nothing left to write: the message goes straight to the
    // kernel and the socket object goes at once (thousands of refusals a second must
    // stay cheap); its descriptor lingers (SayLast).
    QByteArray rest = last;
    const qintptr fd = socket->socketDescriptor();
    if (!qobject_cast<QSslSocket *>(socket) && fd >= 0 && socket->bytesToWrite() == 0) {
        socket->readAll();
        const int kept = ::fcntl(int(fd), F_DUPFD_CLOEXEC, 0);
        if (kept >= 0) {
            const qint64 sent = SayLastPart(kept, last);
            if (sent == last.size()) {
                dispose();
                Linger(kept);
                return;
            }
            ::close(kept);
            if (sent > 0)
                rest = last.mid(sent);
        }
    }
    // Otherwise (TLS, or an answer still on its way) through the socket: one message,
    // then the write side closes, and the client's bytes are thrown away as above.
    if (m_leaving.size() >= m_settings.maxConnections) {
        dispose();
        return;
    }
    m_leaving.insert(socket, m_clock.elapsed() + RefusalLingerMs); // aborted then by Sweep
    socket->write(rest);
    const auto unsent = [socket] {
        auto *ssl = qobject_cast<QSslSocket *>(socket);
        return socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
    };
    const auto closeWriting = [socket, unsent] {
        if (unsent() == 0 && socket->socketDescriptor() >= 0)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    const auto finish = [this, socket] {
        if (m_leaving.remove(socket)) {
            socket->abort();
            socket->deleteLater();
        }
    };
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    connect(socket, &QTcpSocket::bytesWritten, socket, closeWriting);
    connect(socket, &QTcpSocket::disconnected, this, finish);
    socket->readAll();
    socket->flush();
    closeWriting();
}

QByteArray NetServer::LastMessage(const QString &reply)
{
    Rpc::Response response;
    response.msgid = 0;
    response.error = reply;
    return Rpc::EncodeResponse(response);
}

qint64 NetServer::SayLastPart(int descriptor, const QByteArray &last)
{
    const ssize_t sent = ::send(descriptor, last.constData(), size_t(last.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == last.size())
        ::shutdown(descriptor, SHUT_WR);
    return sent;
}

bool NetServer::SayLast(int descriptor, const QByteArray &last)
{
    if (SayLastPart(descriptor, last) != last.size())
        return false;
    Linger(descriptor);
    return true;
}

void NetServer::Linger(int descriptor)
{
    // Bounded: the oldest has had the most time to read its message.
    if (m_lingering.size() >= m_lingerCap) {
        ::close(m_lingering.front().descriptor);
        m_lingering.pop_front();
    }
    m_lingering.push_back({descriptor, m_clock.elapsed() + RefusalLingerMs}); // drained by Sweep
}

void NetServer::DrainLingering(qint64 now)
{
    char sink[16384];
    for (Lingering &l : m_lingering) {
        bool gone = now >= l.until;
        for (int i = 0; !gone && i < 16; ++i) {
            const ssize_t n = ::recv(l.descriptor, sink, sizeof sink, MSG_DONTWAIT);
            if (n > 0)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                break;
            gone = true; // the client has closed too (or reset)
        }
        if (gone) {
            ::close(l.descriptor);
            l.descriptor = -1;
        }
    }
    std::erase_if(m_lingering, [](const Lingering &l) { return l.descriptor < 0; });
}

void NetServer::CloseLingering()
{
    for (const Lingering &l : m_lingering)
        ::close(l.descriptor);
    m_lingering.clear();
}

void NetServer::LogCall(const Client *client, const QString &requestId, const Rpc::Request &request, qint64 ms,
                        const QString &failure, const QString &user)
{
    m_log.Write(CallLine(client ? client->peer : QStringLiteral("(desconectado)"), requestId, request, ms, failure, user));
}

void NetServer::LogLimited(const QString &line)
{
    const qint64 second = m_clock.elapsed() / 1000;
    if (second != m_logSecond) {
        FlushSuppressed();
        m_logSecond = second;
        m_logLines = 0;
    }
    if (m_logLines < m_settings.logLinesPerSecond) {
        ++m_logLines;
        m_log.Write(line);
        return;
    }
    if (m_logSuppressed++ == 0)
        QTimer::singleShot(1000, this, [this] { FlushSuppressed(); });
}

void NetServer::FlushSuppressed()
{
    if (m_logSuppressed == 0)
        return;
    m_log.Write(QStringLiteral("aviso: %1 linha(s) sobre conexões sem token omitida(s) (limite de %2 por segundo)")
                    .arg(m_logSuppressed)
                    .arg(m_settings.logLinesPerSecond));
    m_logSuppressed = 0;
}

void NetServer::Shutdown(int graceMs)
{
    m_closing = true;
    CloseListener();
    StopHandshakes();
    for (Pending *pending : QList<Pending *>(m_pending.begin(), m_pending.end()))
        DropPending(pending, QString());
    const QList<QTcpSocket *> leaving = m_leaving.keys();
    m_leaving.clear();
    for (QTcpSocket *socket : leaving) {
        socket->abort();
        socket->deleteLater();
    }
    CloseLingering();
    QDeadlineTimer deadline(graceMs);
    while (m_inFlight > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The event loop has ended: write the last answers out before closing.
    for (Client *client : std::as_const(m_clients))
        if (client->socket->bytesToWrite() > 0)
            client->socket->waitForBytesWritten(2000);
    const QList<Client *> clients = m_clients.values();
    for (Client *client : clients)
        Drop(client, QStringLiteral("servidor encerrando"));
    m_pool->Stop();
    m_log.Write(QStringLiteral("servidor encerrado"));
}
