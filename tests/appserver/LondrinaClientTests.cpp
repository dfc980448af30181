// The web-service client's failures against scripted HTTP servers on loopback: what
// may have reached the municipality is a doubt (EGatewayUnavailable), what certainly
// did not is EGatewayNotSent; refusals before sending; credentials, environment and
// the gateway choice. Every request is on record before it leaves.
#include "tests/appserver/LondrinaTestSupport.h"
#include "tests/appserver/ScriptedHttp.h"

#include "platform/appserver/CallContext.h"
#include "platform/appserver/gateway/GatewayFactory.h"
#include "platform/appserver/gateway/LondrinaGateway.h"
#include "tests/support/MunicipioProcess.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace londrina_test;

namespace {

class LondrinaClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.Ok()) << db.Error().toStdString();
        ASSERT_TRUE(FillReference(db)) << db.Error().toStdString();
        secrets = dir.filePath(QStringLiteral("senhas.ini"));
        ASSERT_TRUE(nfse_test::MunicipioProcess::WriteLogins(secrets, {{kReg, kCnpj, QString(), kPassword},
                                                                       {kProdReg, kCnpj, QString(), kPassword},
                                                                       {kNoEnvReg, kCnpj, QString(), kPassword}}));
        settings.connectSeconds = 2;
        settings.answerSeconds = 2;
    }

    // The gateways' clones of this test's database go with it.
    void TearDown() override { ReleaseThreadConnections(); }

    LondrinaGateway Gateway(const QString &url)
    {
        LondrinaSettings s = settings;
        s.homologationUrl = url;
        s.productionUrl = url;
        return LondrinaGateway(db.Connection(), s, LondrinaCredentials::Load(secrets),
                               QStringLiteral("client%1").arg(++s_gateways));
    }

    GatewayTestDb db{QStringLiteral("wsclient")};
    QTemporaryDir dir;
    QString secrets;
    LondrinaSettings settings;
    static inline int s_gateways = 0;
};

TEST(LondrinaDeliveryTest, CurlResultsThatProveNothingLeft)
{
    const std::pair<CURLcode, Delivery> before[] = {
        {CURLE_COULDNT_RESOLVE_HOST, Delivery::NotSent}, {CURLE_COULDNT_CONNECT, Delivery::NotSent},
        {CURLE_SSL_CONNECT_ERROR, Delivery::NotSent},    {CURLE_PEER_FAILED_VERIFICATION, Delivery::NotSent},
        {CURLE_SSL_CACERT_BADFILE, Delivery::NotSent},   {CURLE_OPERATION_TIMEDOUT, Delivery::NotSent},
        {CURLE_URL_MALFORMAT, Delivery::NotSent},        {CURLE_SEND_ERROR, Delivery::MaybeSent},
        {CURLE_RECV_ERROR, Delivery::MaybeSent},         {CURLE_GOT_NOTHING, Delivery::MaybeSent},
        {CURLE_PARTIAL_FILE, Delivery::MaybeSent},       {CURLE_WRITE_ERROR, Delivery::MaybeSent},
    };
    for (const auto &[code, delivery] : before) {
        EXPECT_EQ(ClassifyCurlFailure(code, false, false), delivery) << curl_easy_strerror(code);
        // Once a byte of the request was written, nothing proves it did not arrive.
        EXPECT_EQ(ClassifyCurlFailure(code, true, true), Delivery::MaybeSent) << curl_easy_strerror(code);
    }
    // A time-out once connected is a doubt even when no write was seen.
    EXPECT_EQ(ClassifyCurlFailure(CURLE_OPERATION_TIMEDOUT, false, true), Delivery::MaybeSent);
}

TEST_F(LondrinaClientTest, AnswersThatCannotBeReadAreADoubtAndStayOnRecord)
{
    struct Case { const char *name; ScriptedHttp::Mode mode; QByteArray reply; int delayMs; };
    const QByteArray fault = Londrina::FaultEnvelope(QStringLiteral("SOAP-ENV:Server"), QStringLiteral("Erro interno"));
    const QByteArray good = Londrina::NotaReplyEnvelope(Londrina::Operation::GerarNota,
                                                        {true, QStringLiteral("77"), QStringLiteral("C0D1G0"), {}, {}});
    const std::vector<Case> cases = {
        {"HTTP 500 with a SOAP Fault", ScriptedHttp::Mode::Reply, Http(500, "text/xml", fault), 0},
        {"HTTP 200 with a SOAP Fault", ScriptedHttp::Mode::Reply, Http(200, "text/xml", fault), 0},
        {"HTTP 503 HTML page", ScriptedHttp::Mode::Reply,
         Http(503, "text/html", "<html><body><h1>Service Unavailable</h1></body></html>"), 0},
        {"HTTP 200 HTML page", ScriptedHttp::Mode::Reply,
         Http(200, "text/html", "<html><body>Manuten&ccedil;&atilde;o programada</body></html>"), 0},
        {"truncated XML", ScriptedHttp::Mode::Reply, Http(200, "text/xml", good.left(good.size() / 2)), 0},
        {"body shorter than announced", ScriptedHttp::Mode::Reply,
         Http(200, "text/xml", good).left(good.size() / 2 + 100), 0},
        {"connection dropped after the request", ScriptedHttp::Mode::ReadThenClose, {}, 0},
        {"answer slower than the time-out", ScriptedHttp::Mode::Reply, Http(200, "text/xml", good), 4000},
    };
    int number = 1;
    for (const Case &c : cases) {
        ScriptedHttp server(c.mode, c.reply, c.delayMs);
        LondrinaGateway gateway = Gateway(server.Url());
        const QString rps = QString::number(number++);
        try {
            gateway.IssueRps(SoundRps(rps));
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const EGatewayNotSent &wrong) {
            ADD_FAILURE() << c.name << ": reported as not sent: " << wrong.what();
        } catch (const EGatewayUnavailable &doubt) {
            EXPECT_NE(std::string(doubt.what()).find("conferida"), std::string::npos) << doubt.what();
        }
        EXPECT_EQ(server.Connections(), 1) << c.name;
        const QList<EnvelopeRow> rows = Envelopes(db);
        ASSERT_FALSE(rows.isEmpty()) << c.name;
        const EnvelopeRow &row = rows.last();
        EXPECT_EQ(row.number, rps) << c.name;
        EXPECT_EQ(row.operation, QStringLiteral("GerarNota"));
        EXPECT_TRUE(row.request.contains(QStringLiteral("<rps_num xsi:type=\"xsd:string\">%1<").arg(rps))) << c.name;
        EXPECT_TRUE(row.answered) << c.name;
        EXPECT_TRUE(row.reply.isEmpty() == row.status.isNull()) << c.name;
    }
    EXPECT_EQ(Envelopes(db).size(), int(cases.size()));
}

TEST_F(LondrinaClientTest, WhatCertainlyDidNotLeaveIsNotSent)
{
    struct Case { const char *name; QString url; std::unique_ptr<ScriptedHttp> server; };
    std::vector<Case> cases;
    const ClosedPort closed;
    cases.push_back(
        {"connection refused", QStringLiteral("http://127.0.0.1:%1/ws/v1_03/sigiss_ws.php").arg(closed.Port()), {}});
    cases.push_back({"name not resolved", QStringLiteral("https://nfse-teste.invalid/ws/v1_03/sigiss_ws.php"), {}});
    auto silent = std::make_unique<ScriptedHttp>(ScriptedHttp::Mode::Silent);
    const QString silentUrl = silent->Url("https");
    cases.push_back({"TLS handshake never answered", silentUrl, std::move(silent)});
    for (Case &c : cases) {
        LondrinaGateway gateway = Gateway(c.url);
        EXPECT_THROW(gateway.IssueRps(SoundRps(QStringLiteral("9"))), EGatewayNotSent) << c.name;
        EXPECT_THROW(gateway.LookUpRps(kReg, QStringLiteral("A1"), QStringLiteral("9")), EGatewayNotSent) << c.name;
    }
    // Each attempt was on record before it failed, and says why nothing came back.
    const QList<EnvelopeRow> rows = Envelopes(db);
    ASSERT_EQ(rows.size(), 6);
    for (const EnvelopeRow &row : rows) {
        EXPECT_TRUE(row.reply.isEmpty());
        EXPECT_FALSE(row.failure.isEmpty());
    }
}

TEST_F(LondrinaClientTest, RefusalsBeforeAnythingLeaves)
{
    ScriptedHttp server(ScriptedHttp::Mode::ReadThenClose);
    LondrinaGateway gateway = Gateway(server.Url());

    RpsRequest longText = SoundRps(QStringLiteral("1"));
    longText.serviceText = QString(151, u'ç');
    const RpsOutcome refused = gateway.IssueRps(longText);
    EXPECT_FALSE(refused.accepted);
    ASSERT_EQ(refused.messages.size(), 1);
    EXPECT_FALSE(refused.messages[0].warning); // an error of the RPS, not a doubt
    EXPECT_TRUE(refused.messages[0].text.contains(QStringLiteral("no máximo 150")));

    const auto notSent = [&](const std::function<void()> &call, const char *expected) {
        try {
            call();
            ADD_FAILURE() << "no failure; expected " << expected;
        } catch (const EGatewayNotSent &failure) {
            EXPECT_NE(std::string(failure.what()).find(expected), std::string::npos) << failure.what();
        }
    };
    notSent([&] { gateway.IssueRps(SoundRps(QStringLiteral("2"), QStringLiteral("2222222"))); }, "2222222");
    notSent([&] { gateway.CancelNfse(QStringLiteral("2222222"), QStringLiteral("1"), QStringLiteral("01")); },
            "NFSE_LONDRINA_SENHA_2222222");
    notSent([&] { gateway.IssueRps(SoundRps(QStringLiteral("3"), kNoEnvReg)); }, "IDAMBTRABNFSE");

    ASSERT_TRUE(nfse_test::MunicipioProcess::WriteLogins(secrets, {{kReg, kCnpj, QString(), QStringLiteral("12345678901")}}));
    LondrinaGateway longPassword = Gateway(server.Url());
    notSent([&] { longPassword.IssueRps(SoundRps(QStringLiteral("4"))); }, "mais de 10 caracteres");

    EXPECT_EQ(server.Connections(), 0);
    EXPECT_TRUE(Envelopes(db).isEmpty());
}

TEST_F(LondrinaClientTest, SecretsFileReadableByOthersIsRefused)
{
    for (const QFileDevice::Permissions extra : {QFileDevice::ReadGroup, QFileDevice::ReadOther, QFileDevice::WriteGroup}) {
        QFile::setPermissions(secrets, QFileDevice::ReadOwner | QFileDevice::WriteOwner | extra);
        try {
            LondrinaCredentials::Load(secrets);
            ADD_FAILURE() << "accepted permissions " << int(extra);
        } catch (const ERemoteError &error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("chmod 600"))) << error.what();
            EXPECT_FALSE(error.message().contains(kPassword));
        }
    }
    EXPECT_THROW(LondrinaCredentials::Load(dir.filePath(QStringLiteral("nao-existe.ini"))), ERemoteError);
}

TEST_F(LondrinaClientTest, EnvironmentOverridesTheSecretsFile)
{
    qputenv("NFSE_LONDRINA_SENHA_3333333", "doAmbiente");
    qputenv("NFSE_LONDRINA_CPF_3333333", "52998224725");
    const LondrinaCredentials credentials = LondrinaCredentials::Load(secrets);
    const std::optional<LondrinaCredential> c = credentials.For(QStringLiteral("3333333"));
    qunsetenv("NFSE_LONDRINA_SENHA_3333333");
    qunsetenv("NFSE_LONDRINA_CPF_3333333");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->password, QStringLiteral("doAmbiente"));
    EXPECT_EQ(c->cpf, QStringLiteral("52998224725"));
    ASSERT_TRUE(credentials.For(kReg));
    EXPECT_EQ(credentials.For(kReg)->password, kPassword);
    EXPECT_FALSE(credentials.For(QStringLiteral("4444444")));
}

TEST(LondrinaEnvironmentTest, OnlyTheMunicipalitysHostsIssueRealOrHomologationNfse)
{
    const LondrinaSettings s;
    EXPECT_EQ(LondrinaGateway::EnvironmentOf(s.productionUrl), QStringLiteral("1"));
    EXPECT_EQ(LondrinaGateway::EnvironmentOf(s.homologationUrl), QStringLiteral("2"));
    EXPECT_EQ(LondrinaGateway::EnvironmentOf(QStringLiteral("https://127.0.0.1:8443/ws/v1_03/sigiss_ws.php")),
              QStringLiteral("4"));
    EXPECT_EQ(LondrinaGateway::EnvironmentOf(QStringLiteral("https://iss.londrina.pr.gov.br.exemplo.com/ws")),
              QStringLiteral("4"));
}

namespace {

SettingValue Values(const QMap<QString, QString> &map)
{
    return [map](const QString &key, const QVariant &fallback) -> QVariant {
        return map.contains(key) ? QVariant(map.value(key)) : fallback;
    };
}

} // namespace

TEST(GatewayChoiceTest, KindPerRegistrationAndStrictValues)
{
    const QMap<QString, QString> settings = {{QStringLiteral("gatewaykind/1234567"), QStringLiteral("Londrina")}};
    EXPECT_EQ(GatewayKindFor(Values(settings), QStringLiteral("1234567")), GatewayKind::Londrina);
    EXPECT_EQ(GatewayKindFor(Values(settings), QStringLiteral("7654321")), GatewayKind::Simulator);
    EXPECT_EQ(GatewayKindFor(Values({{QStringLiteral("gateway/kind"), QStringLiteral("londrina")}}), QStringLiteral("1")),
              GatewayKind::Londrina);

    struct Bad { QMap<QString, QString> settings; const char *named; };
    const QList<Bad> bad = {
        {{{QStringLiteral("gateway/kind"), QStringLiteral("sefaz")}}, "[gateway] kind"},
        {{{QStringLiteral("gatewaykind/1234567"), QStringLiteral("real")}}, "[gatewaykind] 1234567"},
        {{{QStringLiteral("gateway/kind"), QStringLiteral("londrina")},
          {QStringLiteral("gateway/productionurl"), QStringLiteral("ftp://iss.londrina.pr.gov.br/")}}, "productionurl"},
        {{{QStringLiteral("gateway/cafile"), QStringLiteral("/nao/existe/ca.pem")}}, "cafile"},
        {{{QStringLiteral("gateway/answerseconds"), QStringLiteral("muito")}}, "answerseconds"},
    };
    for (const Bad &b : bad) {
        try {
            CheckGatewaySettings(Values(b.settings), {QStringLiteral("1234567")}, QString());
            ADD_FAILURE() << "accepted: " << b.named;
        } catch (const ERemoteError &error) {
            EXPECT_NE(std::string(error.what()).find(b.named), std::string::npos) << error.what();
        }
    }
}

TEST_F(LondrinaClientTest, EachRegistrationGoesToItsOwnGateway)
{
    // 1234567 uses the web service (here unreachable); the others the simulator.
    const ClosedPort closed;
    const QMap<QString, QString> map = {
        {QStringLiteral("gatewaykind/1234567"), QStringLiteral("londrina")},
        {QStringLiteral("gateway/homologationurl"),
         QStringLiteral("http://127.0.0.1:%1/ws/v1_03/sigiss_ws.php").arg(closed.Port())},
        {QStringLiteral("gateway/secretsfile"), secrets}};
    ASSERT_TRUE(db.Run(QStringLiteral("INSERT INTO GWPRESTADOR (CDINSCMUNI, NRCNPJ, NMRAZSOC, IDSITUACAO) "
                                      "VALUES ('7654321', '11222333000181', 'Alfa', 'A')")));
    std::unique_ptr<MunicipalGateway> gateway = MakeMunicipalGateway(Values(map), db.Connection(), QString(),
                                                                     QStringLiteral("routing"));
    EXPECT_TRUE(gateway->IssueRps(SoundRps(QStringLiteral("1"), kProdReg)).accepted);
    EXPECT_THROW(gateway->IssueRps(SoundRps(QStringLiteral("1"), kReg)), EGatewayNotSent);
    EXPECT_EQ(Envelopes(db).size(), 1); // only the web service's call is an envelope

    // A secrets file that may not be used stops the call before anything leaves.
    QFile::setPermissions(secrets, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    std::unique_ptr<MunicipalGateway> refused = MakeMunicipalGateway(Values(map), db.Connection(), QString(),
                                                                     QStringLiteral("routing2"));
    EXPECT_THROW(refused->IssueRps(SoundRps(QStringLiteral("2"), kReg)), EGatewayNotSent);
}

} // namespace

#include "tests/appserver/AppServerProcess.h"

namespace {

TEST_F(LondrinaClientTest, TheServerRefusesToStartOnBadGatewaySettings)
{
    QFile::setPermissions(secrets, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    struct Case { QMap<QString, QString> settings; const char *named; };
    const QList<Case> cases = {
        {{{QStringLiteral("gateway/kind"), QStringLiteral("sefaz")}}, "[gateway] kind"},
        {{{QStringLiteral("gatewaykind/1234567"), QStringLiteral("londrina")},
          {QStringLiteral("gateway/secretsfile"), secrets}}, "chmod 600"},
        {{{QStringLiteral("gateway/kind"), QStringLiteral("londrina")},
          {QStringLiteral("gateway/homologationurl"), QStringLiteral("testeiss.londrina.pr.gov.br")}}, "homologationurl"},
    };
    for (const Case &c : cases) {
        AppServerProcess server(c.settings);
        EXPECT_FALSE(server.Start(20000)) << c.named;
        EXPECT_TRUE(server.Output().contains(QLatin1String(c.named))) << server.Output().toStdString();
        EXPECT_FALSE(server.Output().contains(kPassword));
    }
}

} // namespace
