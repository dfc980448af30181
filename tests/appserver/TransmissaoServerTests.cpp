// The three NFS-e operations through the real nfse-appserver on a loopback port,
// sharing the embedded Firebird database with the test: packets in and out as the
// screen sends and reads them, two clients at once, an unreachable municipality.
#include "tests/appserver/AppServerProcess.h"
#include "tests/appserver/GatewayOpsFixture.h"
#include "tests/appserver/GatewaySmtpServer.h"

#include "contracts/AppServer.h"
#include "contracts/ErrorsList.h"
#include "contracts/InvoiceHistory.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/net/NetError.h"
#include "platform/framework/core/net/RpcClient.h"

#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace OpsFixture;

struct Row { const char *entry, *check, *status, *email; };

// The invoice list's key, tick, status and e-mail columns, as the screen's packet carries them.
Variant InvoicePacket(const QList<Row> &rows)
{
    DataPacketWriter w({{QStringLiteral("IDCHECK"), ftString, 1}, {QStringLiteral("CDFILIEMIT"), ftString, 4},
                        {QStringLiteral("IDTRANSMISRPS"), ftString, 1}, {QStringLiteral("IDEMAILNFE"), ftString, 1},
                        {QStringLiteral("NRLANCTONF"), ftString, 10}, {QStringLiteral("CDFILIAL"), ftString, 4}});
    for (const Row &r : rows)
        w.AddRow({Variant(r.check), Variant(Branch), Variant(r.status),
                  r.email ? Variant(r.email) : Variant::null(), Variant(r.entry), Variant(Branch)});
    return w.ToVariant();
}

class ServerOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.Ok()) << db.Error().toStdString();
        ASSERT_TRUE(Seed(db)) << db.Error().toStdString();
    }
    bool StartServer(QMap<QString, QString> extra = {})
    {
        extra.insert(QStringLiteral("database/path"), db.Name());
        extra.insert(QStringLiteral("email/from"), QStringLiteral("nfse@alfa.com.br"));
        extra.insert(QStringLiteral("email/outbox"), outbox.path());
        server = std::make_unique<AppServerProcess>(extra);
        for (auto it = extraEnvironment.begin(); it != extraEnvironment.end(); ++it)
            server->environment.insert(it.key(), it.value());
        return server->Start();
    }
    RpcClient::Options Options() const
    {
        RpcClient::Options o;
        o.token = AppServerProcess::Token();
        o.caller = QStringLiteral("MARIA@caixa1");
        o.callTimeoutMs = 60000;
        return o;
    }
    // The payload of a wrapped success; a test failure otherwise.
    Variant Call(const char *method, const VariantArray &args)
    {
        RpcClient client;
        client.Connect(QStringLiteral("127.0.0.1"), server->Port(), Options());
        bool failed = false;
        Variant payload;
        const Variant answer = client.Call(QString::fromLatin1(AppServer::ServerName), QString::fromLatin1(method), args);
        EXPECT_TRUE(AppServer::Unwrap(answer, failed, payload));
        EXPECT_FALSE(failed) << (payload.kind() == Variant::Kind::String ? payload.toString().toStdString() : "");
        return payload;
    }
    static QStringList ErrorRows(const Variant &reply)
    {
        QStringList rows;
        const DataPacketReader::Content errors = DataPacketReader::ReadAll(reply[AppServer::ReplyErrors]);
        EXPECT_EQ(errors.fields.size(), 4);
        for (const QList<Variant> &r : errors.rows)
            rows << r[0].toString() + u' ' + r[1].toString() + u' ' + r[2].toString();
        return rows;
    }

    GatewayTestDb db;
    QTemporaryDir outbox;
    std::unique_ptr<AppServerProcess> server;
    QMap<QString, QString> extraEnvironment;
};

TEST_F(ServerOperationsTest, TransmitsTheTickedPendingAndRejectedRps)
{
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000003"), "1", QStringLiteral("C1")));
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000001"), "3", QStringLiteral("C2"))); // wrong CNPJ again
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000002"), "1", QStringLiteral("C3")));
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000004"), "1")); // not ticked
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000005"), "1")); // the client's list is old: accepted meanwhile
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = '4', NRNOTAFISCSE = '7' "
                                      "WHERE NRLANCTONF = '0000000005'")));
    ASSERT_TRUE(StartServer()) << server->Output().toStdString();

    const Variant reply = Call(AppServer::Method::Transmissao,
        {InvoicePacket({{"0000000003", "S", "1", nullptr}, {"0000000001", "S", "3", nullptr},
                        {"0000000002", "S", "1", nullptr}, {"0000000004", "N", "1", nullptr},
                        {"0000000005", "S", "1", nullptr}, {"0000000006", "S", "4", nullptr}}),
         Variant("OPER1")});
    ASSERT_EQ(reply.count(), 3);
    EXPECT_EQ(reply[AppServer::ReplyFlag].toString(), QStringLiteral("S"));
    EXPECT_EQ(reply[AppServer::ReplyMessage].toString(),
              QStringLiteral("Transmissão concluída: 2 RPS aceita(s), 1 rejeitada(s), 1 não enviada(s)."));
    EXPECT_EQ(ErrorRows(reply), (QStringList{QStringLiteral("0001 0000000001 E021"),
                                             QStringLiteral("0001 0000000005 SRV002")}));
    EXPECT_EQ(Column(db, QStringLiteral("0000000003"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("4"));
    EXPECT_EQ(Column(db, QStringLiteral("0000000002"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("4"));
    EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("3"));
    EXPECT_EQ(Column(db, QStringLiteral("0000000004"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("1"));
    EXPECT_EQ(Column(db, QStringLiteral("0000000005"), QStringLiteral("NRNOTAFISCSE")), QStringLiteral("7"));
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE CDOPERADOR = 'OPER1'")), 1);
}

// The errors packet's layout is written once: the reply's packet and the stored
// errors' packet are what the screen's errors list defines, and load into it.
TEST_F(ServerOperationsTest, ErrorsPacketsLoadIntoTheScreensErrorsList)
{
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000001"), "1", QStringLiteral("C2"))); // wrong CNPJ
    ASSERT_TRUE(StartServer()) << server->Output().toStdString();
    TClientDataSet erros;
    NotaFiscalRecordSets::DefineErrosNF(erros);
    EXPECT_EQ(erros.FieldDefs(), ErrorsList::FieldDefs());

    const Variant reply = Call(AppServer::Method::Transmissao,
                               {InvoicePacket({{"0000000001", "S", "1", nullptr}}), Variant("OPER1")});
    const Variant stored = Call(InvoiceHistory::Method::GetErrosNF, {Variant(Branch), Variant("0000000001")});
    for (const Variant &packet : {reply[AppServer::ReplyErrors], stored}) {
        EXPECT_EQ(DataPacketReader::ReadAll(packet).fields, ErrorsList::FieldDefs());
        erros.CreateDataSet();
        erros.SetData(packet);
        ASSERT_EQ(erros.RecordCount(), 1);
        EXPECT_EQ(erros.FieldByName("NRLANCTONF")->AsString(), "0000000001");
        EXPECT_EQ(erros.FieldByName("CDERRO")->AsString(), "E021");
    }
}

TEST_F(ServerOperationsTest, TwoClientsTransmittingTheSameRpsAtOnceMakeOneNfse)
{
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000001"), "1"));
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000002"), "1"));
    ASSERT_TRUE(StartServer({{QStringLiteral("gateway/delayms"), QStringLiteral("300")}}));
    const Variant packet = InvoicePacket({{"0000000001", "S", "1", nullptr}, {"0000000002", "S", "1", nullptr}});
    std::vector<Variant> replies(2);
    std::vector<std::unique_ptr<QThread>> clients;
    for (int c = 0; c < 2; ++c) {
        clients.emplace_back(QThread::create([&, c] {
            RpcClient client;
            client.Connect(QStringLiteral("127.0.0.1"), server->Port(), Options());
            replies[c] = client.Call(QString::fromLatin1(AppServer::ServerName), QStringLiteral("Transmissao"),
                                     {packet, Variant("OPER")});
        }));
        clients.back()->start();
    }
    for (auto &t : clients)
        t->wait();
    int accepted = 0;
    for (const Variant &answer : replies) {
        bool failed = true;
        Variant reply;
        ASSERT_TRUE(AppServer::Unwrap(answer, failed, reply));
        ASSERT_FALSE(failed);
        EXPECT_EQ(reply[0].toString(), QStringLiteral("S")) << reply[1].toString().toStdString();
        accepted += reply[1].toString().section(u':', 1).trimmed().section(u' ', 0, 0).toInt();
    }
    EXPECT_EQ(accepted, 2);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM GWNFSE")), 2);
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL WHERE IDTRANSMISRPS = '4'")), 2);
}

TEST_F(ServerOperationsTest, UnreachableMunicipalityIsAFailedReplyAndRestoresTheStatus)
{
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000001"), "1"));
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000002"), "3"));
    ASSERT_TRUE(StartServer({{QStringLiteral("gateway/unavailable"), QStringLiteral("true")}}));
    const Variant reply = Call(AppServer::Method::Transmissao,
        {InvoicePacket({{"0000000001", "S", "1", nullptr}, {"0000000002", "S", "3", nullptr}}), Variant("OPER")});
    EXPECT_NE(reply[0].toString(), QStringLiteral("S"));
    EXPECT_TRUE(reply[1].toString().contains(QStringLiteral("indisponível"))) << reply[1].toString().toStdString();
    EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("1"));
    EXPECT_EQ(Column(db, QStringLiteral("0000000002"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("3"));
}

TEST_F(ServerOperationsTest, CancelsWithTheChosenReasonText)
{
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000001"), "1"));
    ASSERT_TRUE(StartServer());
    Call(AppServer::Method::Transmissao, {InvoicePacket({{"0000000001", "S", "1", nullptr}}), Variant("OPER")});
    const QString nfse = Column(db, QStringLiteral("0000000001"), QStringLiteral("NRNOTAFISCSE"));
    ASSERT_FALSE(nfse.isEmpty());

    const Variant bad = Call(AppServer::Method::Cancelamento,
                             {Variant(Branch), Variant("0000000001"), Variant(nfse), Variant("03 - Outro")});
    EXPECT_EQ(bad[0].toString(), QStringLiteral("N"));
    EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDSTATUS")), QStringLiteral("N"));

    const Variant ok = Call(AppServer::Method::Cancelamento,
                            {Variant(Branch), Variant("0000000001"), Variant(nfse), Variant("04 - Duplicidade da Nota")});
    EXPECT_EQ(ok[0].toString(), QStringLiteral("S")) << ok[1].toString().toStdString();
    EXPECT_TRUE(ErrorRows(ok).isEmpty());
    EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDSTATUS")), QStringLiteral("E"));
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM NFSECANCEL WHERE CDMOTIVO = '04' "
                                       "AND CDOPERADOR = 'MARIA@caixa1'")), 1);
}

TEST_F(ServerOperationsTest, SendsEmailInBothModesIntoTheOutbox)
{
    for (const char *e : {"0000000001", "0000000002", "0000000003"})
        ASSERT_TRUE(AddInvoice(db, QString::fromLatin1(e), "1"));
    ASSERT_TRUE(StartServer());
    Call(AppServer::Method::Transmissao,
         {InvoicePacket({{"0000000001", "S", "1", nullptr}, {"0000000002", "S", "1", nullptr},
                         {"0000000003", "S", "1", nullptr}}), Variant("OPER")});
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE CLIENTE SET DSEMAILNFSE = 'joao@' WHERE CDCLIENTE = 'C2'")));
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET CDCLIENTE = 'C2' WHERE NRLANCTONF = '0000000003'")));
    const QDir box(outbox.path());

    EXPECT_EQ(Call(AppServer::Method::SendEmailNFSe, {Variant("N"), Variant(Branch), Variant("0000000001"), Variant("")})
                  .toString(), QString());
    EXPECT_EQ(box.entryList({QStringLiteral("*.eml")}).size(), 1);
    EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDEMAILNFE")), QStringLiteral("E"));

    // All mode: the packet's pending rows; 0000000001 is sent already, 0000000003 has a bad address.
    const QString report = Call(AppServer::Method::SendEmailNFSe,
        {Variant("S"), Variant(""), Variant(""),
         InvoicePacket({{"0000000001", "N", "4", "E"}, {"0000000002", "N", "4", "P"}, {"0000000003", "N", "4", "P"}})})
                               .toString();
    EXPECT_EQ(box.entryList({QStringLiteral("*.eml")}).size(), 2);
    EXPECT_EQ(Column(db, QStringLiteral("0000000002"), QStringLiteral("IDEMAILNFE")), QStringLiteral("E"));
    EXPECT_EQ(Column(db, QStringLiteral("0000000003"), QStringLiteral("IDEMAILNFE")), QStringLiteral("P"));
    // The key of the first failure where the screen reads it.
    QString uniform = report;
    uniform.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\n', QStringLiteral("\r\n"));
    EXPECT_EQ(uniform.mid(44, 4), QString::fromLatin1(Branch)) << report.toStdString();
    EXPECT_EQ(uniform.mid(51, 10), QStringLiteral("0000000003"));
}

TEST_F(ServerOperationsTest, RefusesPacketsItCannotRead)
{
    ASSERT_TRUE(StartServer());
    RpcClient client;
    client.Connect(QStringLiteral("127.0.0.1"), server->Port(), Options());
    struct Case { VariantArray args; const char *says; };
    DataPacketWriter keyless({{QStringLiteral("CDFILIAL"), ftString, 4}, {QStringLiteral("IDCHECK"), ftString, 1}});
    const Case cases[] = {
        {{Variant::packet("não é um pacote"), Variant("OPER")}, "Pacote de notas fiscais inválido"},
        {{keyless.ToVariant(), Variant("OPER")}, "não tem o campo NRLANCTONF"},
        {{Variant("texto"), Variant("OPER")}, "esperado pacote de dados"},
    };
    for (const Case &c : cases) {
        bool failed = false;
        Variant payload;
        ASSERT_TRUE(AppServer::Unwrap(client.Call(QString::fromLatin1(AppServer::ServerName),
                                                  QStringLiteral("Transmissao"), c.args), failed, payload));
        EXPECT_TRUE(failed);
        EXPECT_TRUE(payload.toString().contains(QString::fromUtf8(c.says))) << payload.toString().toStdString();
    }
    bool failed = false;
    Variant payload;
    ASSERT_TRUE(AppServer::Unwrap(client.Call(QString::fromLatin1(AppServer::ServerName), QStringLiteral("SendEmailNFSe"),
                                              {Variant("X"), Variant(""), Variant(""), Variant("")}), failed, payload));
    EXPECT_TRUE(failed);
    EXPECT_TRUE(payload.toString().contains(QStringLiteral("Modo de envio")));
    // Still serving after the refusals.
    ASSERT_TRUE(AppServer::Unwrap(client.Call(QString::fromLatin1(AppServer::ServerName), QStringLiteral("Transmissao"),
                                              {InvoicePacket({}), Variant("OPER")}), failed, payload));
    EXPECT_FALSE(failed);
}

TEST_F(ServerOperationsTest, SendsThroughTheSmtpServerOfItsSettings)
{
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000001"), "1"));
    LocalSmtp smtp(true);
    ASSERT_TRUE(smtp.ok) << smtp.error.toStdString();
    QMap<QString, QString> settings{{QStringLiteral("smtp/host"), QStringLiteral("127.0.0.1")},
                                    {QStringLiteral("smtp/port"), QString::number(smtp.port)},
                                    {QStringLiteral("smtp/user"), QStringLiteral("nfse")},
                                    {QStringLiteral("smtp/cafile"), smtp.cert}};
    extraEnvironment.insert(QStringLiteral("NFSE_SMTP_PASSWORD"), QStringLiteral("s3gr3d0!"));
    ASSERT_TRUE(StartServer(settings)) << server->Output().toStdString();
    Call(AppServer::Method::Transmissao, {InvoicePacket({{"0000000001", "S", "1", nullptr}}), Variant("OPER")});

    EXPECT_EQ(Call(AppServer::Method::SendEmailNFSe, {Variant("N"), Variant(Branch), Variant("0000000001"), Variant("")})
                  .toString(), QString());
    const QByteArray mail = smtp.Stored("1.eml");
    EXPECT_TRUE(mail.contains("To: <joao@example.com.br>"));
    EXPECT_TRUE(mail.contains("Content-Type: application/pdf"));
    EXPECT_TRUE(smtp.Stored("1.env").contains("nfse\ntls"));
    EXPECT_TRUE(QDir(outbox.path()).entryList({QStringLiteral("*.eml")}).isEmpty());
    EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDEMAILNFE")), QStringLiteral("E"));
    server->Stop();
    EXPECT_FALSE(server->Output().contains(QStringLiteral("s3gr3d0!")));
}

} // namespace
