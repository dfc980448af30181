#pragma once
// The screen's link to the application server (`net4113700`): a socket connection
// to Host:Port, which the form's BeforeConnect handler sets, speaking to the server
// object named ServerName. AppServer().Call(method, args) is the late-bound call:
// a method name and a list of variants; by-reference arguments are sent and not
// read back. While a call waits the windows keep painting and take no user input.
// TLS and its certificate checks follow the session (server/tls, server/tls_ca_file,
// server/tls_server_certificate; on by itself for a server off loopback).
//
// Failover: the session may name further servers of the installation
// (server/fallback). A connection is made to the first that answers: Host:Port,
// then the others in order. Only at
// connect time: a call whose request was written is never sent to another server,
// since it may have run on the first; it fails with the lost-connection text.
//
// Failures: with ThrowException off (the default) a connection that cannot be made
// is reported by the component in one error box and Connected stays false; with it
// on, Open throws ENetError instead. A call that cannot be carried out (no
// connection, timeout, dropped connection, answer out of protocol) throws ENetError
// with a Portuguese text; the framework's handler call shows it.
#include "platform/framework/core/base/Event.h"
#include "platform/framework/core/net/NetError.h"
#include "platform/framework/core/net/NetSession.h"
#include "platform/framework/core/net/RpcClient.h"
#include "platform/framework/core/variant/Variant.h"

#include <QObject>
#include <QString>

class TNetConnection;

// The server object seen through a connection.
class TAppServer {
public:
    explicit TAppServer(TNetConnection &connection) : m_connection(connection) {}
    // Calls `method` and returns the server's answer, still wrapped (pass it to
    // CheckResultServ). Throws ENetError as described above.
    Variant Call(const QString &method, const VariantArray &args = {}) const;

private:
    TNetConnection &m_connection;
};

class TNetConnection : public QObject, public IEventSource {
    Q_OBJECT
public:
    explicit TNetConnection(QObject *parent = nullptr);
    ~TNetConnection() override;

    QString ServerName;
    QString Host;
    quint16 Port = 0;
    bool ThrowException = false;
    // Bounds and identity; filled from the session at every Open, unless set here
    // (a value set by code wins over the session's).
    QString Token;
    int CallTimeoutMs = 0;     // 0: the session's
    int ConnectTimeoutMs = 0;  // 0: the session's
    qint64 MaxMessageBytes = 0; // 0: the session's

    // Fired by Open before connecting, bound as <objectName>BeforeConnect.
    TEvent<QObject *> OnBeforeConnect;
    TEvent<QObject *> OnAfterConnect;
    TEvent<QObject *> OnAfterDisconnect;

    bool Connected() const;
    void SetConnected(bool connected) { connected ? Open() : Close(); }
    // Runs BeforeConnect, then connects (see the failure rules above).
    void Open();
    void Close();

    TAppServer AppServer() { return TAppServer(*this); }

    void BindEventsByName(QObject *form) override;

private:
    friend class TAppServer;
    Variant CallServer(const QString &method, const VariantArray &args);
    void Connect(); // throws ENetError
    // The servers to try, in order (see Failover above).
    QList<ServerAddress> Candidates(const NetSessionSettings &session) const;
    // Connects to the first candidate that answers; throws ENetError telling each failure.
    void ConnectFailingOver(const NetSessionSettings &session, const RpcClient::Options &base);
    // After a call refused before its request left (the server went away between
    // calls): whether another server may take it.
    bool MayFailOverAfter(bool written) const;
    // The host's log line of one call (method, server, duration, outcome; no argument).
    void LogCall(const QString &method, qint64 ms, const Variant &reply, const ENetError *error) const;
    RpcClient m_client;
    bool m_wanted = false;  // opened and not closed since: a dropped link reconnects
    QString m_lastFailure;
};
