#pragma once
// The client end of the wire, without widgets: one TCP connection to the
// application server and synchronous calls on it. While it waits (connecting or for
// an answer) it runs a local event loop that excludes user input, so windows keep
// painting (the wait animation) but take no clicks or keys. Every wait is bounded.
//
// With TLS the same messages travel inside a TLS session whose server certificate
// has been checked: signed by an authority of the CA file (or of the system's
// store), valid today, and naming the host connected to; a self-signed certificate
// passes only when it is the one the options name. A server off loopback is never
// spoken to in plain text.
#include "platform/framework/core/net/RpcMessage.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QTcpSocket;

class RpcClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        int connectTimeoutMs = 10000;
        int callTimeoutMs = 120000;
        qint64 maxMessageBytes = 64 * 1024 * 1024; // each way
        QString token;
        QString caller;
        bool tls = false;
        QString tlsCaFile;            // PEM authorities; empty: the system's store
        QString tlsServerCertificate; // PEM self-signed certificate accepted as is
    };

    explicit RpcClient(QObject *parent = nullptr);
    ~RpcClient() override;

    // Connects, dropping any earlier connection. Throws ENetError with a Portuguese
    // text naming host and port when the connection cannot be made in time, when
    // the server's certificate does not pass the checks above, when TLS does not
    // come up, or at once when a host off loopback is asked for without TLS.
    void Connect(const QString &host, quint16 port, const Options &options);
    void Disconnect();
    bool IsConnected() const;

    // Calls `method` of the server object `server` with `args` and returns the
    // server's answer as it came (still wrapped). Throws ENetError when not
    // connected, when the request is above the size bound, when the answer is late,
    // (a connection the server closed while no call was running is made again first,
    // since nothing was sent on it),
    // oversized or out of protocol, or when the connection drops; in those cases the
    // connection is closed, since the stream can no longer be trusted.
    Variant Call(const QString &server, const QString &method, const VariantArray &args);
    // Whether the last Call wrote its request to a connection: a call that failed
    // after that may have run on the server, so nobody may send it again elsewhere.
    bool RequestWritten() const { return m_written; }
    // "host:port" of the last connection made or tried.
    QString Endpoint() const { return m_endpoint; }

private:
    void Fail(const QString &message); // closes and throws
    // Between calls: whether the server has closed the connection (it closes one
    // that made no call in time, and says so in a last message).
    bool ClosedByServer();
    // Sends one request and waits for its answer. `notRun` tells, on a failure, that
    // the server closed the connection before it ran anything on it.
    Variant Exchange(const QString &method, quint32 msgid, const QByteArray &bytes, bool &notRun);
    QTcpSocket *m_socket = nullptr;
    std::unique_ptr<Rpc::StreamReader> m_reader;
    Options m_options;
    QString m_endpoint;
    QString m_host;
    quint16 m_port = 0;
    bool m_answered = false; // this connection has had an answer
    quint32 m_nextId = 1;
    bool m_busy = false;
    bool m_written = false;
};
