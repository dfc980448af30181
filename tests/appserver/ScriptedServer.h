#pragma once
// A stand-in application server for tests: it speaks the same wire as
// nfse-appserver on a loopback port and answers each method as the test scripts
// it, which gives the replies the real server cannot be made to give: a failure,
// a packet missing a field, a slow answer, a dropped connection, bytes out of
// protocol. It runs on the test's thread; a client waiting in its local event loop
// still lets it answer.
#include "platform/framework/core/net/RpcMessage.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QTcpServer;
class QTcpSocket;

class ScriptedServer : public QObject {
    Q_OBJECT
public:
    struct Reply {
        enum class Kind { Answer, TransportError, Drop, Raw, Silent };
        Kind kind = Kind::Answer;
        Variant result;    // Answer: the (wrapped) result as sent
        QString error;     // TransportError: the response's error text
        QByteArray raw;    // Raw: bytes written instead of a response
        int delayMs = 0;   // wait before replying

        static Reply Answer(const Variant &result, int delayMs = 0);
        static Reply Payload(const Variant &payload, int delayMs = 0); // wrapped as success
        static Reply Failure(const QString &message);                  // wrapped failure
        static Reply Error(const QString &message);
        static Reply Drop(int delayMs = 0);
        static Reply Raw(const QByteArray &bytes);
        static Reply Silent(); // never answers
    };

    explicit ScriptedServer(QObject *parent = nullptr);
    ~ScriptedServer() override;

    bool Listen();
    quint16 Port() const;
    // Stops listening: later connections are refused.
    void Close();

    // Every call of `method` gets `reply` until scripted again.
    void Script(const QString &method, const Reply &reply) { m_script.insert(method, reply); }

    QList<Rpc::Request> calls; // every request received, in order
    int connections = 0;

private:
    void Accept();
    void Read(QTcpSocket *socket);
    void Answer(QTcpSocket *socket, const Rpc::Request &request);
    QTcpServer *m_listener = nullptr;
    QHash<QString, Reply> m_script;
    QHash<QTcpSocket *, std::shared_ptr<Rpc::StreamReader>> m_readers;
};
