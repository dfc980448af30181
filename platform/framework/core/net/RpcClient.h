#pragma once
// The client end of the wire, without widgets: one TCP connection to the
// application server and synchronous calls on it. While it waits (connecting or for
// an answer) it runs a local event loop that excludes user input, so windows keep
// painting (the wait animation) but take no clicks or keys. Every wait is bounded.
#include "core/net/RpcMessage.h"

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
    };

    explicit RpcClient(QObject *parent = nullptr);
    ~RpcClient() override;

    // Connects, dropping any earlier connection. Throws ENetError with a Portuguese
    // text naming host and port when the connection cannot be made in time.
    void Connect(const QString &host, quint16 port, const Options &options);
    void Disconnect();
    bool IsConnected() const;

    // Calls `method` of the server object `server` with `args` and returns the
    // server's answer as it came (still wrapped). Throws ENetError when not
    // connected, when the request is above the size bound, when the answer is late,
    // oversized or out of protocol, or when the connection drops; in those cases the
    // connection is closed, since the stream can no longer be trusted.
    Variant Call(const QString &server, const QString &method, const VariantArray &args);

private:
    void Fail(const QString &message); // closes and throws
    QTcpSocket *m_socket = nullptr;
    std::unique_ptr<Rpc::StreamReader> m_reader;
    Options m_options;
    QString m_endpoint;
    quint32 m_nextId = 1;
    bool m_busy = false;
};
