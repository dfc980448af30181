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
// with a log line. The framing inside TLS is the same as in plain text.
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

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;
class ServerLog;
namespace Rpc {
class StreamReader;
struct Request;
}

class NetServer : public QObject {
    Q_OBJECT
public:
    NetServer(const ServerSettings &settings, ServerLog &log, WorkerPool::Opener opener,
              QObject *parent = nullptr);
    ~NetServer() override;

    // Starts listening on the configured address and port; false with `error` set.
    bool Listen(QString &error);
    quint16 Port() const;
    // Stops taking connections and requests, lets calls in progress answer (up to
    // `graceMs`), closes every client and stops the workers.
    void Shutdown(int graceMs);

private:
    struct Client;
    struct Pending;
    void Accept();
    void Incoming(qintptr descriptor); // TLS: a connection not yet read from
    void Classify(Pending *pending);   // TLS: its first byte tells TLS from plain text
    void Adopt(QTcpSocket *socket, const QString &peer);
    bool Refuse(const QString &peer); // closing or full: logs and says true
    void ReadFrom(Client *client);
    void Dispatch(Client *client, Rpc::Request request);
    void StartNext(Client *client);
    void Send(Client *client, const QByteArray &bytes);
    void Drop(Client *client, const QString &why);
    void LogCall(const Client *client, const Rpc::Request &request, qint64 ms, const QString &failure);

    const ServerSettings &m_settings;
    ServerLog &m_log;
    QTcpServer *m_listener = nullptr;
    QSslConfiguration m_tls;   // the server's certificate and key, when Tls()
    QSet<Pending *> m_pending; // TLS: accepted, first byte not yet seen
    std::unique_ptr<WorkerPool> m_pool;
    QHash<quint64, Client *> m_clients; // by id: a worker's answer finds its client or none
    quint64 m_nextClient = 1;
    int m_inFlight = 0;
    bool m_closing = false;
};
