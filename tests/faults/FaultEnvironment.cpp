// The database, servers and session of the fault suites; see FaultEnvironment.h.
#include "tests/faults/FaultEnvironment.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/net/NetError.h"
#include "platform/framework/core/net/RpcClient.h"
#include "platform/framework/core/session/Session.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSqlQuery>
#include <QThread>

#include <exception>

#include <gtest/gtest.h>

namespace faults {

namespace {

const QString kCheck = QStringLiteral("faults-check");

QSqlQuery Prepared(const QString &sql, const QVariantList &values)
{
    QSqlQuery q(QSqlDatabase::database(kCheck));
    q.setForwardOnly(true);
    q.prepare(sql);
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    return q;
}

nfse_test::BackendOptions Options()
{
    nfse_test::BackendOptions o;
    o.fixture = nfse_test::SourceDir() + QStringLiteral("/tests/faults/fixture");
    o.name = QStringLiteral("faults");
    o.startServer = false; // each test starts its own, with the settings of its fault
    return o;
}

Database *instance = nullptr;

} // namespace

Database &Database::Get()
{
    if (!instance)
        instance = new Database;
    return *instance;
}

void Database::Shutdown()
{
    nfse::db::CloseDatabase(kCheck);
    delete instance;
    instance = nullptr;
}

Database::Database() : m_backend(Options())
{
    m_ready = m_backend.Ready();
    m_problem = m_backend.Problem();
    if (!m_ready)
        return;
    try {
        nfse::db::OpenDatabase(m_backend.DatabaseSettings(), kCheck);
    } catch (const std::exception &error) {
        m_ready = false;
        m_problem = QString::fromUtf8(error.what());
    }
}

QString Database::Column(const QString &entry, const QString &column) const
{
    // Column names come from the tests themselves, never from outside.
    QSqlQuery q = Prepared(QStringLiteral("SELECT %1 FROM NOTAFISCAL WHERE CDFILIAL = '0001' AND NRLANCTONF = ?")
                               .arg(column), {entry});
    if (!q.exec() || !q.next())
        return QStringLiteral("<ausente>");
    return q.value(0).toString().trimmed();
}

int Database::Count(const QString &sql, const QVariantList &values) const
{
    QSqlQuery q = Prepared(sql, values);
    if (!q.exec() || !q.next())
        return -1;
    return q.value(0).toInt();
}

bool Database::Run(const QString &sql, const QVariantList &values) const
{
    QSqlQuery q = Prepared(sql, values);
    return q.exec();
}

QSqlDatabase Database::Open(const QString &connectionName) const
{
    return nfse::db::OpenDatabase(m_backend.DatabaseSettings(), connectionName);
}

std::unique_ptr<AppServerProcess> NewServer(QMap<QString, QString> extra, quint16 port)
{
    const Database &db = Database::Get();
    extra.insert(QStringLiteral("server/port"), QString::number(port));
    if (!extra.contains(QStringLiteral("database/Database")))
        extra.insert(QStringLiteral("database/Database"), nfse_test::DatabaseName(db.Path()));
    auto server = std::make_unique<AppServerProcess>(extra);
    // The server reads its database from its own settings, not from the host's variable.
    server->environment.remove(QStringLiteral("NFSE_DB_DATABASE"));
    return server;
}

void UseServer(quint16 port, int callTimeoutMs)
{
    nfse_test::UseServerAt(port);
    HostSession().SetCallTimeoutMs(callTimeoutMs);
}

bool WaitFor(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

RpcClient::Options ClientOptions(int callTimeoutMs)
{
    RpcClient::Options o;
    o.token = AppServerProcess::Token();
    o.caller = QStringLiteral("FAULTS@teste");
    o.callTimeoutMs = callTimeoutMs;
    return o;
}

Variant Payload(quint16 port, const char *method, const VariantArray &args)
{
    RpcClient client;
    client.Connect(QStringLiteral("127.0.0.1"), port, ClientOptions());
    bool failed = true;
    Variant payload;
    EXPECT_TRUE(AppServer::Unwrap(client.Call(QString::fromLatin1(AppServer::ServerName), QString::fromLatin1(method),
                                              args),
                                  failed, payload));
    EXPECT_FALSE(failed);
    return payload;
}

Variant Batch(const QStringList &entries)
{
    DataPacketWriter w({{QStringLiteral("IDCHECK"), ftString, 1}, {QStringLiteral("IDTRANSMISRPS"), ftString, 1},
                        {QStringLiteral("NRLANCTONF"), ftString, 10}, {QStringLiteral("CDFILIAL"), ftString, 4}});
    for (const QString &entry : entries)
        w.AddRow({Variant("S"), Variant("1"), Variant(entry), Variant("0001")});
    return w.ToVariant();
}

TransmissionCall::TransmissionCall(quint16 port, const QStringList &entries)
    : m_thread(QThread::create([this, port, entries] {
          RpcClient client;
          try {
              client.Connect(QStringLiteral("127.0.0.1"), port, ClientOptions());
              bool failed = true;
              AppServer::Unwrap(client.Call(QString::fromLatin1(AppServer::ServerName),
                                            QString::fromLatin1(AppServer::Method::Transmissao),
                                            {Batch(entries), Variant("OPER")}),
                                failed, reply);
              if (failed)
                  failure = QStringLiteral("falha do servidor");
          } catch (const ENetError &error) {
              failure = error.message();
          }
      }))
{
    m_thread->start();
}

TransmissionCall::~TransmissionCall() { Wait(); }

void TransmissionCall::Wait() { WaitFor([this] { return m_thread->isFinished(); }, 90000); }

QString TransmissionCall::Message() const
{
    return reply.isEmpty() ? failure : reply[AppServer::ReplyMessage].toString();
}

} // namespace faults
