#pragma once
// The listening side of nfse-appserver: accepts many clients, cuts their requests
// out of the stream (bounded), checks the access token and the server object on
// the network thread, runs the method on a worker and writes the answer back. Each
// call leaves one log line: peer, caller, method, duration and outcome; never the
// token, never argument or packet contents.
//
// With a certificate in the settings every connection is TLS. A client that opens a
// connection in plain text gets one MessagePack answer (msgid 0) saying so and is
// dropped; without a certificate, a client that starts a TLS handshake is dropped
// with a log line. The framing inside TLS is the same as in plain text. Handshakes
// run on threads of their own (TlsHandshakes); a connection reaches the network
// thread once encrypted.
//
// The door holds against clients that do not behave: a connection that shows no
// right token in time is closed, one that has not shown it yet gives way to a new
// connection when the server or its address is full (so such connections never
// starve the clerks' sessions), messages before the token are small, every
// connection's unread bytes count against one bound, a few bad messages close the
// connection, and lines about connections without a token are rate-limited. On a TLS
// server a connection keeps its slot for a short grace, so that a storm of new ones
// costs at most a slot's worth of handshakes per grace. Connections are accepted in
// batches from the server's own socket. Every refusal is one MessagePack-RPC error
// (msgid 0) with the reason, then the write side closes and what the client still
// sends is thrown away for a short linger before the close.
#include "platform/appserver/ServerSettings.h"
#include "platform/appserver/WorkerPool.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>

#include <deque>
#include <memory>
#include <vector>

class QSocketNotifier;
class QSslSocket;
class QThread;
class TlsHandshakes;
class QTcpSocket;
class ServerLog;
namespace Rpc {
class StreamReader;
struct Request;
}

// The failure an answer too large for server/maxmessagemb becomes.
QString OversizedResponseText(const QString &method, qint64 maxBytes);

class NetServer : public QObject {
    Q_OBJECT
public:
    NetServer(const ServerSettings &settings, ServerLog &log, WorkerPool::Opener opener,
              QObject *parent = nullptr);
    ~NetServer() override;

    // Starts listening on the configured address and port; false with `error` set.
    bool Listen(QString &error);
    quint16 Port() const;
    // Eight hex digits drawn at construction: tells this server's lines and request ids
    // from those of the other servers of the installation.
    QString InstanceId() const { return m_instance; }
    // Stops taking connections and requests, lets calls in progress answer (up to
    // `graceMs`), closes every client and stops the workers.
    void Shutdown(int graceMs);

private:
    struct Client;
    struct Pending;
    void Accept(); // a batch of connections from the kernel's queue
    void CloseListener();
    void IncomingPlain(qintptr descriptor);
    void Incoming(qintptr descriptor); // TLS: a connection not yet read from
    void Classify(Pending *pending);   // TLS: its first byte tells TLS from plain text
    // TLS: the handshake thread's news about a connection (by its order).
    void Handshaken(quint64 order, QSslSocket *socket);
    void HandshakeFailed(quint64 order, const QString &why);
    Pending *Handshaking(quint64 order) const;
    void DropPending(Pending *pending, const QString &why); // logged unless `why` is empty
    void StopHandshakes();
    void Adopt(QTcpSocket *socket, const QString &peer, quint64 order, qint64 since);
    // Room for a new connection from `address`: makes it by closing the oldest
    // connection without a token when the server or the address is full; otherwise
    // the reason of the refusal (empty: admitted).
    QString Admit(const QString &address);
    bool EvictOldest(const QString &address); // empty: of any address
    QString Heaviest() const; // the address with the most connections without the token
    void ReadFrom(Client *client);
    void Dispatch(Client *client, Rpc::Request request);
    void StartNext(Client *client);
    void Send(Client *client, const QByteArray &bytes);
    void Drop(Client *client, const QString &why);
    // Sends `reply` as the connection's last message, then closes it.
    // `deleteNow`: the socket is not in one of its own signals and can go at once.
    void Expel(Client *client, const QString &why, const QString &reply, bool deleteNow = false);
    void Farewell(QTcpSocket *socket, const QString &reply, bool deleteNow = false);
    // A bad message or a call with a wrong token: answered with `reason` (wrapped as
    // a method's failure or as a transport error) until the connection has had
    // maxProtocolErrors of them, then it is closed. Only the first is logged (`line`,
    // or a line of its own), the count goes into the closing line.
    void ProtocolError(Client *client, quint32 msgid, const QString &reason, bool wrapped,
                       const QString &line = QString());
    void Authenticated(Client *client);
    void Account(Client *client); // its unread bytes in the server's total
    // Refused plain connections whose socket is gone: the descriptor stays open, its
    // write side closed, while what the client still sends is thrown away.
    // The refusal `last` sent on a bare descriptor, its write side then closed; the
    // descriptor lingers. False (the descriptor untouched) when it did not all go.
    bool SayLast(int descriptor, const QByteArray &last);
    static qint64 SayLastPart(int descriptor, const QByteArray &last);
    static QByteArray LastMessage(const QString &reply);
    void Linger(int descriptor);
    void DrainLingering(qint64 now);
    void CloseLingering();
    void LogCall(const Client *client, const QString &requestId, const Rpc::Request &request, qint64 ms,
                 const QString &failure, const QString &user = QString());
    // A line about a connection without a token: at most logLinesPerSecond a second.
    void LogLimited(const QString &line);
    void FlushSuppressed();
    void Sweep(); // the connections' deadlines

    const ServerSettings &m_settings;
    ServerLog &m_log;
    int m_listenFd = -1;
    quint16 m_port = 0;
    QSocketNotifier *m_acceptNotifier = nullptr;
    QSslConfiguration m_tls;   // the server's certificate and key, when Tls()
    QSet<Pending *> m_pending; // TLS: accepted, first byte not yet seen or in the handshake
    std::vector<QThread *> m_handshakeThreads;
    std::vector<TlsHandshakes *> m_handshakes; // each on its thread; a connection's by its order
    TlsHandshakes *HandshakesOf(quint64 order) const;
    std::unique_ptr<WorkerPool> m_pool;
    QElapsedTimer m_clock;
    QHash<quint64, Client *> m_clients; // by id: a worker's answer finds its client or none
    quint64 m_nextClient = 1;
    QString m_instance;
    quint64 m_nextRequest = 1; // the network thread's: the calls' ids, "<instance>-<n>"
    int m_inFlight = 0;
    bool m_closing = false;
    qint64 m_buffered = 0; // unread bytes of every connection
    QHash<QTcpSocket *, qint64> m_leaving; // expelled, their last message on its way; until when
    struct Lingering {
        int descriptor = -1;
        qint64 until = 0;
    };
    std::deque<Lingering> m_lingering; // in order of arrival (Linger)
    size_t m_lingerCap = 256;          // set by Listen from the descriptors allowed
    qint64 m_logSecond = -1;
    int m_logLines = 0;
    qint64 m_logSuppressed = 0;
};
