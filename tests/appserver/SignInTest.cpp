// Sign-in, sessions and rights on the real nfse-appserver over the small fixture:
// the same refusal for a wrong user, a wrong password and a locked user, the lock
// after five wrong passwords and its end, sessions that expire, are revoked or were
// never made, rights refused per operation with nothing changed, and an audit trail
// the server's own database user cannot change. No password, hash or key in the log.
#include "tests/appserver/AppServerProcess.h"
#include "tests/appserver/TestDatabase.h"
#include "tests/support/DbBackend.h"
#include "tests/support/SignIn.h"

#include "contracts/AppServer.h"
#include "contracts/InvoiceHistory.h"
#include "platform/database/Access.h"
#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/net/RpcClient.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

QString Database()
{
    QString error;
    const QString db = appserver_test::FixtureDatabase(appserver_test::SmallFixture(), error);
    EXPECT_FALSE(db.isEmpty()) << error.toStdString();
    return db;
}

// A server on the fixture with the [session] keys of a test.
std::unique_ptr<AppServerProcess> Server(const QMap<QString, QString> &session = {})
{
    QMap<QString, QString> keys{{QStringLiteral("database/Database"), Database()}};
    for (auto it = session.begin(); it != session.end(); ++it)
        keys.insert(it.key(), it.value());
    auto server = std::make_unique<AppServerProcess>(keys);
    server->environment.insert(QStringLiteral("NFSE_RUN_DIR"), appserver_test::RunDir());
    EXPECT_TRUE(server->Start()) << server->Output().toStdString();
    return server;
}

struct Answer {
    bool failed = true;
    Variant payload;
    QString Text() const { return payload.kind() == Variant::Kind::String ? payload.toString() : QString(); }
};

class Client {
public:
    explicit Client(quint16 port, const QString &caller = QStringLiteral("teste@estacao"))
    {
        RpcClient::Options o;
        o.token = AppServerProcess::Token();
        o.caller = caller;
        o.callTimeoutMs = 60000;
        rpc.Connect(QStringLiteral("127.0.0.1"), port, o);
    }
    Answer Call(const QString &server, const QString &method, const VariantArray &args = {})
    {
        Answer a;
        EXPECT_TRUE(AppServer::Unwrap(rpc.Call(server, method, args), a.failed, a.payload));
        return a;
    }
    Answer Entrar(const QString &user, const QString &password)
    {
        return Call(QStringLiteral("Sessao"), QStringLiteral("Entrar"),
                    {Variant(user), Variant(password), Variant(QStringLiteral("caixa-3"))});
    }
    // A light listing call: the operation types of the exits.
    Answer List() { return Call(AppServer::ServerName, AppServer::Method::GetTipoOper, {Variant(""), Variant("T"), Variant("S")}); }
    RpcClient rpc;
};

const QString Invalid = QStringLiteral("Usuário ou senha inválidos.");
const QString Ended = QStringLiteral("Sessão encerrada ou expirada: entre novamente no sistema.");

int Count(const QString &sql)
{
    nfse::db::TDatabaseSettings settings = nfse_test::DatabaseSettingsFor(QString());
    settings.Database = Database();
    int n = -1;
    {
        QSqlDatabase db = nfse::db::OpenDatabase(settings, QStringLiteral("signin-count"));
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
        if (q.next())
            n = q.value(0).toInt();
    }
    nfse::db::CloseDatabase(QStringLiteral("signin-count"));
    return n;
}

} // namespace

TEST(SignIn, WrongUserWrongPasswordAndLockAnswerAlikeAndTheLockEnds)
{
    const QString password = QStringLiteral("Senha-da-Ana-%1").arg(QString::number(qint64(QDateTime::currentMSecsSinceEpoch())));
    nfse_test::EnsureUser(Database(), QStringLiteral("ANA"), password, {QStringLiteral("listar"), QStringLiteral("email")},
                          QStringLiteral("Ana Souza"));
    auto server = Server({{QStringLiteral("session/lockminutes"), QStringLiteral("0.05")}});
    Client c(server->Port());

    const Answer right = c.Entrar(QStringLiteral(" ana "), password);
    ASSERT_FALSE(right.failed) << right.Text().toStdString();
    ASSERT_EQ(right.payload.count(), 4);
    const QString key = right.payload[0].toString();
    EXPECT_TRUE(nfse::access::IsSessionKey(key)) << key.toStdString();
    EXPECT_EQ(right.payload[1].toString(), QStringLiteral("ANA"));
    EXPECT_EQ(right.payload[2].toString(), QStringLiteral("Ana Souza"));
    EXPECT_EQ(right.payload[3].toString(), QStringLiteral("listar,email"));
    EXPECT_NE(c.Entrar(QStringLiteral("ANA"), password).payload[0].toString(), key); // a new key each time

    for (const char *user : {"NINGUEM", "", "ANA; DROP TABLE USUARIO"}) {
        const Answer a = c.Entrar(QString::fromLatin1(user), password);
        EXPECT_TRUE(a.failed);
        EXPECT_EQ(a.Text(), Invalid) << user;
    }
    // Five wrong passwords in a row lock her; meanwhile her own password fails alike.
    QStringList wrong;
    for (int i = 1; i <= 5; ++i) {
        wrong << QStringLiteral("errada-%1-%2").arg(i).arg(password);
        EXPECT_EQ(c.Entrar(QStringLiteral("ANA"), wrong.last()).Text(), Invalid) << i;
    }
    EXPECT_EQ(c.Entrar(QStringLiteral("ANA"), password).Text(), Invalid);
    EXPECT_NE(server->Output().indexOf(QStringLiteral("usuário bloqueado por senhas erradas")), -1);

    QTest::qWait(3500); // lockminutes 0.05
    const Answer again = c.Entrar(QStringLiteral("ANA"), password);
    EXPECT_FALSE(again.failed) << again.Text().toStdString();

    // The log says why, never with a secret.
    const QString log = server->Output();
    EXPECT_NE(log.indexOf(QStringLiteral("motivo=\"usuário inexistente\"")), -1) << log.toStdString();
    QStringList secrets = wrong;
    secrets << password << key << again.payload[0].toString() << nfse::access::SessionKeyHash(key) << QStringLiteral("$argon2id$");
    for (const QString &secret : secrets)
        EXPECT_EQ(log.indexOf(secret), -1) << secret.toStdString();
}

TEST(SignIn, OnlyALiveSessionReachesTheModuleAndSairEndsIt)
{
    const QString password = QStringLiteral("senha-do-beto-123");
    nfse_test::EnsureUser(Database(), QStringLiteral("BETO"), password);
    auto server = Server({{QStringLiteral("session/idleminutes"), QStringLiteral("0.05")}});
    Client c(server->Port());

    // Without a session, whatever the header claims.
    for (const QString &key : {QString(), QStringLiteral("abc"), QString(64, u'0'), QString(64, u'F')}) {
        c.rpc.SetSession(key);
        EXPECT_EQ(c.List().Text(), Ended) << key.toStdString();
    }

    const Answer in = c.Entrar(QStringLiteral("BETO"), password);
    ASSERT_FALSE(in.failed) << in.Text().toStdString();
    c.rpc.SetSession(in.payload[0].toString());
    EXPECT_FALSE(c.List().failed);
    // Each call renews it: calls closer than the idle time keep it alive.
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(1500);
        EXPECT_FALSE(c.List().failed) << i;
    }
    QTest::qWait(4000);
    EXPECT_EQ(c.List().Text(), Ended);

    const Answer second = c.Entrar(QStringLiteral("BETO"), password);
    c.rpc.SetSession(second.payload[0].toString());
    EXPECT_FALSE(c.List().failed);
    EXPECT_FALSE(c.Call(QStringLiteral("Sessao"), QStringLiteral("Sair")).failed);
    EXPECT_EQ(c.List().Text(), Ended);
    EXPECT_FALSE(c.Call(QStringLiteral("Sessao"), QStringLiteral("Sair")).failed); // again: still fine
}

TEST(SignIn, EachOperationWithoutItsRightIsRefusedAndChangesNothing)
{
    const QString password = QStringLiteral("senha-da-cida-123");
    nfse_test::EnsureUser(Database(), QStringLiteral("CIDA"), password, {QStringLiteral("listar")});
    nfse_test::EnsureUser(Database(), QStringLiteral("DINO"), password, {});
    auto server = Server();
    Client cida(server->Port());
    cida.rpc.SetSession(cida.Entrar(QStringLiteral("CIDA"), password).payload[0].toString());
    Client dino(server->Port());
    dino.rpc.SetSession(dino.Entrar(QStringLiteral("DINO"), password).payload[0].toString());

    const QString counts = QStringLiteral("SELECT (SELECT COUNT(*) FROM AUDITORIA) + (SELECT COUNT(*) FROM LOTERPS) + "
                                          "(SELECT COUNT(*) FROM NFSECANCEL) + (SELECT COUNT(*) FROM EMAILNFSE) "
                                          "FROM RDB$DATABASE");
    const int before = Count(counts);
    struct Case {
        Client *who;
        QString method;
        VariantArray args;
        const char *refusal;
    };
    const Case cases[] = {
        {&cida, AppServer::Method::Transmissao, {Variant::packet("x"), Variant("CIDA")},
         "Operação não permitida para o usuário CIDA: transmitir RPS."},
        {&cida, AppServer::Method::Cancelamento, {Variant("0001"), Variant("1"), Variant("1"), Variant("01 - Erro")},
         "Operação não permitida para o usuário CIDA: cancelar NFS-e."},
        {&cida, AppServer::Method::SendEmailNFSe, {Variant("N"), Variant("0001"), Variant("1"), Variant("")},
         "Operação não permitida para o usuário CIDA: enviar NFS-e por e-mail."},
        {&cida, InvoiceHistory::Method::SendEmailNFSePara, {Variant("0001"), Variant("1"), Variant("a@b.com.br")},
         "Operação não permitida para o usuário CIDA: enviar NFS-e por e-mail."},
        {&dino, AppServer::Method::GetTipoOper, {Variant(""), Variant("T"), Variant("S")},
         "Operação não permitida para o usuário DINO: listar notas fiscais."},
        {&dino, InvoiceHistory::Method::GetPdfNFSe, {Variant("0001"), Variant("1")},
         "Operação não permitida para o usuário DINO: listar notas fiscais."},
    };
    for (const Case &c : cases) {
        const Answer a = c.who->Call(AppServer::ServerName, c.method, c.args);
        EXPECT_TRUE(a.failed) << c.method.toStdString();
        EXPECT_EQ(a.Text(), QString::fromUtf8(c.refusal)) << c.method.toStdString();
    }
    EXPECT_EQ(Count(counts), before);
    EXPECT_FALSE(cida.List().failed);

    // A right granted to a group counts, and a revoked one applies to the next call.
    nfse::db::TDatabaseSettings settings = nfse_test::DatabaseSettingsFor(QString());
    settings.Database = Database();
    {
        QSqlDatabase db = nfse::db::OpenDatabase(settings, QStringLiteral("signin-grant"));
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("UPDATE OR INSERT INTO GRUPOUSUARIO (CDGRUPO) VALUES ('LEITURA')")));
        EXPECT_TRUE(q.exec(QStringLiteral("UPDATE OR INSERT INTO DIREITOGRUPO VALUES ('LEITURA', 'listar')")));
        EXPECT_TRUE(q.exec(QStringLiteral("UPDATE OR INSERT INTO USUARIOGRUPO VALUES ('DINO', 'LEITURA')")));
    }
    EXPECT_FALSE(dino.List().failed);
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("signin-grant"));
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("DELETE FROM USUARIOGRUPO WHERE CDUSUARIO = 'DINO'")));
    }
    nfse::db::CloseDatabase(QStringLiteral("signin-grant"));
    EXPECT_TRUE(dino.List().failed);
}

TEST(SignIn, TheServersDatabaseUserCanOnlyAppendToTheAuditTrail)
{
    nfse::db::TDatabaseSettings settings;
    settings.Database = Database();
    settings.User = QStringLiteral("NFSE_SERVIDOR");
    settings.Password = qEnvironmentVariable("NFSE_APPSERVER_DB_PASSWORD");
    settings.Role = QStringLiteral("RL_NFSE_SERVIDOR");
    {
        QSqlDatabase db = nfse::db::OpenDatabase(settings, QStringLiteral("signin-server-user"));
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("INSERT INTO AUDITORIA (DTAUDITORIA, CDUSUARIO, DSOPERACAO, IDETAPA) "
                                          "VALUES (CURRENT_TIMESTAMP, 'TESTE', 'listar', 'I')")))
            << q.lastError().text().toStdString();
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM AUDITORIA")));
        for (const char *sql : {"UPDATE AUDITORIA SET CDUSUARIO = 'OUTRO'", "DELETE FROM AUDITORIA",
                                "DELETE FROM AUDITORIANOTA", "UPDATE AUDITORIANOTA SET CDFILIAL = '9'",
                                "INSERT INTO USUARIO (CDUSUARIO, NMUSUARIO, DSSENHAHASH) VALUES ('X', 'X', 'X')",
                                "INSERT INTO DIREITOUSUARIO VALUES ('TESTE', 'cancelar')"}) {
            EXPECT_FALSE(q.exec(QString::fromLatin1(sql))) << sql;
            EXPECT_NE(q.lastError().text().indexOf(QStringLiteral("no permission")), -1)
                << sql << ": " << q.lastError().text().toStdString();
        }
    }
    nfse::db::CloseDatabase(QStringLiteral("signin-server-user"));
}

TEST(SignIn, AServerLoggedInAsTheOwnerSaysTheTrailIsNotProtected)
{
    AppServerProcess owner({{QStringLiteral("database/Database"), Database()},
                            {QStringLiteral("database/ServerUser"), QStringLiteral("SYSDBA")},
                            {QStringLiteral("database/ServerRole"), QString()}});
    owner.environment.insert(QStringLiteral("NFSE_RUN_DIR"), appserver_test::RunDir());
    owner.environment.insert(QStringLiteral("NFSE_APPSERVER_DB_PASSWORD"), qEnvironmentVariable("NFSE_DB_PASSWORD"));
    ASSERT_TRUE(owner.Start()) << owner.Output().toStdString();
    EXPECT_NE(owner.Output().indexOf(QStringLiteral("aviso: o servidor de aplicação entra no banco de dados como SYSDBA")), -1)
        << owner.Output().toStdString();
    auto server = Server();
    EXPECT_EQ(server->Output().indexOf(QStringLiteral("entra no banco de dados como")), -1) << server->Output().toStdString();
}
