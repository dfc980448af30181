// The real nfse-appserver with [gateway] kind = londrina against the real
// nfse-municipio over HTTPS: Transmissao and Cancelamento reach the stand-in through
// the web-service protocol, the envelopes are kept, and the password shows nowhere.
#include "tests/appserver/AppServerProcess.h"
#include "tests/support/SignIn.h"
#include "tests/appserver/GatewayOpsFixture.h"
#include "tests/appserver/LondrinaTestSupport.h"
#include "tests/support/MunicipioProcess.h"
#include "tests/tls/TlsCertificates.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/net/RpcClient.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace OpsFixture;

Variant InvoicePacket(const QStringList &entries)
{
    DataPacketWriter w({{QStringLiteral("IDCHECK"), ftString, 1}, {QStringLiteral("IDTRANSMISRPS"), ftString, 1},
                        {QStringLiteral("NRLANCTONF"), ftString, 10}, {QStringLiteral("CDFILIAL"), ftString, 4}});
    for (const QString &entry : entries)
        w.AddRow({Variant("S"), Variant("1"), Variant(entry), Variant(Branch)});
    return w.ToVariant();
}

TEST(LondrinaServerTest, TransmitsAndCancelsThroughTheWebService)
{
    GatewayTestDb db(QStringLiteral("wsserver"));
    ASSERT_TRUE(db.Ok()) << db.Error().toStdString();
    ASSERT_TRUE(Seed(db)) << db.Error().toStdString();
    ASSERT_TRUE(db.Run(QStringLiteral("INSERT INTO INSCRMUNIC (CDEMPRESA, CDINSCMUNI, IDAMBTRABNFSE, CDPAIS, SGESTADO, "
                                      "CDMUNICIPIO) VALUES ('01', '1234567', '2', '1058', 'PR', '0001')")));
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000001"), "1", QStringLiteral("C1")));
    ASSERT_TRUE(AddInvoice(db, QStringLiteral("0000000002"), "1", QStringLiteral("C2"))); // CNPJ check digits wrong
    ASSERT_TRUE(Certificates().ok) << Certificates().error.toStdString();

    const QString password = londrina_test::kPassword;
    const nfse_test::MunicipioLogin login{QString::fromLatin1(MunicipalReg), QStringLiteral("11222333000181"),
                                          QString(), password};
    nfse_test::MunicipioOptions options;
    options.database = db.Path();
    options.logins = {login};
    options.certificate = Certificates().server;
    options.privateKey = Certificates().key;
    nfse_test::MunicipioProcess municipio(options);
    ASSERT_TRUE(municipio.Start()) << municipio.Output().toStdString();

    QTemporaryDir dir;
    const QString secrets = dir.filePath(QStringLiteral("senhas.ini"));
    ASSERT_TRUE(nfse_test::MunicipioProcess::WriteLogins(secrets, {login}));
    AppServerProcess server({{QStringLiteral("database/path"), db.Path()},
                             {QStringLiteral("gateway/kind"), QStringLiteral("londrina")},
                             {QStringLiteral("gateway/homologationurl"), municipio.Url()},
                             {QStringLiteral("gateway/cafile"), Certificates().ca},
                             {QStringLiteral("gateway/secretsfile"), secrets},
                             {QStringLiteral("email/outbox"), dir.filePath(QStringLiteral("outbox"))}});
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();

    RpcClient client;
    RpcClient::Options o;
    o.token = AppServerProcess::Token();
    o.caller = QStringLiteral("MARIA@caixa1");
    o.callTimeoutMs = 60000;
    client.Connect(QStringLiteral("127.0.0.1"), server.Port(), o);
    nfse_test::SignInAsClerk(client, db.Name());
    const auto call = [&](const char *method, const VariantArray &args) {
        bool failed = false;
        Variant payload;
        const Variant answer = client.Call(QString::fromLatin1(AppServer::ServerName), QString::fromLatin1(method), args);
        EXPECT_TRUE(AppServer::Unwrap(answer, failed, payload));
        EXPECT_FALSE(failed);
        return payload;
    };

    const Variant sent = call(AppServer::Method::Transmissao,
                              {InvoicePacket({QStringLiteral("0000000001"), QStringLiteral("0000000002")}), Variant("OPER1")});
    EXPECT_EQ(sent[AppServer::ReplyFlag].toString(), QStringLiteral("S")) << sent[1].toString().toStdString();
    EXPECT_EQ(Column(db, QStringLiteral("0000000001"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("4"));
    EXPECT_EQ(Column(db, QStringLiteral("0000000002"), QStringLiteral("IDTRANSMISRPS")), QStringLiteral("3"));
    const QString nfse = Column(db, QStringLiteral("0000000001"), QStringLiteral("NRNOTAFISCSE"));
    ASSERT_FALSE(nfse.isEmpty());
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM GWNFSE")), 1);

    const Variant cancelled = call(AppServer::Method::Cancelamento,
                                   {Variant(Branch), Variant("0000000001"), Variant(nfse),
                                    Variant("02 - Serviço não Prestado")});
    EXPECT_EQ(cancelled[AppServer::ReplyFlag].toString(), QStringLiteral("S")) << cancelled[1].toString().toStdString();
    EXPECT_EQ(Count(db, QStringLiteral("SELECT COUNT(*) FROM GWNFSE WHERE IDSITUACAO = 'C' AND CDMOTIVOCANC = '02'")), 1);

    const QList<londrina_test::EnvelopeRow> rows = londrina_test::Envelopes(db);
    QStringList operations;
    for (const londrina_test::EnvelopeRow &row : rows) {
        operations << row.operation;
        EXPECT_EQ(row.status.toInt(), 200);
        EXPECT_FALSE(row.request.contains(password));
        EXPECT_FALSE(row.reply.contains(password));
    }
    EXPECT_EQ(operations.count(QStringLiteral("GerarNota")), 2);
    EXPECT_EQ(operations.count(QStringLiteral("CancelarNota")), 1);
    client.Disconnect();
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_FALSE(server.Output().contains(password));
    EXPECT_FALSE(municipio.Output().contains(password));
}

} // namespace
