#pragma once
// The listening side of nfse-appserver: accepts many clients, cuts their requests
// out of the stream (bounded), checks the access token and the server object on
// the network thread, runs the method on a worker and writes the answer back. Each
// call leaves one log line: peer, caller, method, duration and outcome; never the
// token, never argument or packet contents.
#include "platform/appserver/ServerSettings.h"
#include "platform/appserver/WorkerPool.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <deque>
#include <memory>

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
    void Accept();
    void ReadFrom(Client *client);
    void Dispatch(Client *client, Rpc::Request request);
    void StartNext(Client *client);
    void Send(Client *client, const QByteArray &bytes);
    void Drop(Client *client, const QString &why);
    void LogCall(const Client *client, const Rpc::Request &request, qint64 ms, const QString &failure);

    const ServerSettings &m_settings;
    ServerLog &m_log;
    QTcpServer *m_listener = nullptr;
    std::unique_ptr<WorkerPool> m_pool;
    QHash<quint64, Client *> m_clients; // by id: a worker's answer finds its client or none
    quint64 m_nextClient = 1;
    int m_inFlight = 0;
    bool m_closing = false;
};
