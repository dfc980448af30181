// The envelopes of Londrina's web service: the request as the service expects it,
// element by element (golden file), values with a decimal comma, escaping, and the
// replies the service gives: errors, warnings, both, Faults and what is no envelope.
#include "platform/appserver/gateway/LondrinaEnvelope.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Londrina;

namespace {

QString SourceDir() { return qEnvironmentVariable("NFSE_SOURCE_DIR", QStringLiteral(NFSE_TEST_SOURCE_DIR)); }

RpsRequest FullRps()
{
    RpsRequest r;
    r.providerCnpj = QStringLiteral("11222333000181");
    r.municipalReg = QStringLiteral("1234567");
    r.rpsSeries = QStringLiteral("A1");
    r.rpsNumber = QStringLiteral("42");
    r.rpsType = QStringLiteral("RPS");
    r.rpsIssued = QDateTime(QDate(2026, 3, 5), QTime(14, 30));
    r.competence = QDate(2026, 3, 1);
    r.clientTaxId = QStringLiteral("11.444.777/0001-61");
    r.clientName = QStringLiteral("Souza & Filhos <Comércio> Ltda");
    r.amountCents = 150050;
    r.serviceCode = QStringLiteral("1.05");
    r.serviceText = QStringLiteral("Manutenção de sistemas \"ERP\" & suporte > 8h/dia");
    r.issRateHundredths = 250;
    r.taxSituation = QStringLiteral("tp");
    r.baseCents = 150050;
    r.irCents = 2251;
    r.pisCents = 975;
    r.cofinsCents = 4502;
    r.csllCents = 1501;
    r.inssCents = 0;
    r.issWithheld = true;
    r.serviceCityIbge = QStringLiteral("4113700");
    r.serviceCountryCode = QStringLiteral("1058");
    r.incidenceCityIbge = QStringLiteral("4113700");
    r.clientKind = QStringLiteral("J");
    r.clientEmail = QStringLiteral("fiscal@souza.com.br");
    r.clientStateReg = QStringLiteral("9012345678");
    r.clientMunicipalReg = QStringLiteral("998877");
    r.clientStreet = QStringLiteral("Avenida Higienópolis");
    r.clientNumber = QStringLiteral("1100");
    r.clientComplement = QStringLiteral("Sala 3");
    r.clientDistrict = QStringLiteral("Centro");
    r.clientCep = QStringLiteral("86020-080");
    r.clientCityIbge = QStringLiteral("4106902"); // Curitiba: the ISS withheld goes
    r.clientPhone = QStringLiteral("4133334444");
    return r;
}

const Login kLogin{QStringLiteral("1234567"), QStringLiteral("11222333000181"), QString(), QStringLiteral("s3cr&t")};

} // namespace

TEST(LondrinaEnvelopeTest, GerarNotaMatchesTheGoldenRequest)
{
    const QByteArray request = GerarNotaRequest(kLogin, FullRps());
    QFile golden(SourceDir() + QStringLiteral("/tests/appserver/golden/londrina-gerarnota.xml"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << golden.fileName().toStdString();
    EXPECT_EQ(request.toStdString(), golden.readAll().toStdString());

    // Stored, it differs from what leaves only by the password.
    const QByteArray masked = GerarNotaRequest(kLogin.Masked(), FullRps());
    EXPECT_FALSE(masked.contains("s3cr"));
    QByteArray unmasked = masked;
    unmasked.replace("********", "s3cr&amp;t");
    EXPECT_EQ(unmasked, request);
}

TEST(LondrinaEnvelopeTest, OtherRequestsCarryLoginAndTheirFields)
{
    struct Case { QByteArray xml; QString element; QStringList fields; };
    const QList<Case> cases = {
        {CancelarNotaRequest(kLogin, QStringLiteral("202600000000007"), QStringLiteral("02")),
         QStringLiteral("CancelarNota"), {QStringLiteral("nota=202600000000007"), QStringLiteral("cod_cancelamento=02")}},
        {ConsultarNfseRequest(kLogin, QStringLiteral("202600000000007")),
         QStringLiteral("ConsultarNfseServicoPrestado"), {QStringLiteral("numero_nfse=202600000000007")}},
        {ConsultarRpsRequest(kLogin, QStringLiteral("A1"), QStringLiteral("42")),
         QStringLiteral("ConsultarRpsServicoPrestado"), {QStringLiteral("rps_num=42"), QStringLiteral("rps_serie=A1")}},
    };
    for (const Case &c : cases) {
        const Node body = ParseBody(c.xml);
        EXPECT_EQ(body.name, c.element);
        ASSERT_EQ(body.children.size(), 1);
        const Node &data = body.children.first();
        QStringList names;
        for (const Node &n : data.children)
            names << n.name;
        EXPECT_EQ(names.mid(0, 4), (QStringList{"ccm", "cnpj", "cpf", "senha"})) << c.element.toStdString();
        EXPECT_EQ(data.Text(u"senha"), QStringLiteral("s3cr&t"));
        for (const QString &field : c.fields) {
            const QStringList kv = field.split(u'=');
            EXPECT_EQ(data.Text(kv[0]), kv[1]) << field.toStdString();
        }
    }
    EXPECT_EQ(SoapAction(Operation::GerarNota), QByteArray("http://iss.londrina.pr.gov.br/ws/v1_03#GerarNota"));
    EXPECT_EQ(SoapAction(Operation::ConsultarRps),
              QByteArray("http://iss.londrina.pr.gov.br/ws/v1_03#ConsultarRpsServicoPrestado"));
}

TEST(LondrinaEnvelopeTest, DecimalCommaBothWays)
{
    const std::pair<qint64, const char *> written[] = {{0, "0,00"}, {5, "0,05"}, {250, "2,50"},
                                                       {150050, "1500,50"}, {-5, "-0,05"}};
    for (const auto &[value, text] : written)
        EXPECT_EQ(DecimalComma(value), QLatin1String(text));
    const std::pair<const char *, std::optional<qint64>> read[] = {
        {"1500,50", 150050}, {"1500,5", 150050}, {"1500", 150000}, {"", 0}, {" 2,00 ", 200},
        {"1.500,50", std::nullopt}, {"1,234", std::nullopt}, {"abc", std::nullopt}, {"-1,00", std::nullopt}};
    for (const auto &[text, value] : read)
        EXPECT_EQ(ParseDecimalComma(QLatin1String(text)), value) << text;
}

TEST(LondrinaEnvelopeTest, WithheldIssAndClientTypeFollowTheClientsCity)
{
    RpsRequest r = FullRps();
    EXPECT_EQ(WithheldIssCents(r), 3751); // 1500,50 x 2,50% = 37,5125
    EXPECT_EQ(ClientType(r), QStringLiteral("4"));
    r.clientCityIbge = QString::fromLatin1(kIbgeLondrina);
    EXPECT_EQ(WithheldIssCents(r), 0); // Londrina collects from its own clients
    EXPECT_EQ(ClientType(r), QStringLiteral("3"));
    r.clientCityIbge = QStringLiteral("4106902");
    r.issWithheld = false;
    EXPECT_EQ(WithheldIssCents(r), 0);
    r.clientKind = QStringLiteral("F");
    r.clientTaxId = QStringLiteral("52998224725");
    EXPECT_EQ(ClientType(r), QStringLiteral("2"));
}

TEST(LondrinaEnvelopeTest, DescriptionOverTheLimitIsRefusedInPortuguese)
{
    RpsRequest r = FullRps();
    r.serviceText = QString(150, u'á');
    EXPECT_TRUE(CheckRps(r).isEmpty()) << "150 characters (not bytes) fit";
    r.serviceText += u'x';
    const QString refusal = CheckRps(r);
    EXPECT_TRUE(refusal.contains(QStringLiteral("151 caracteres"))) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QStringLiteral("máximo 150")));
}

TEST(LondrinaEnvelopeTest, TheStandInReadsBackWhatTheClientWrites)
{
    const RpsRequest sent = FullRps();
    const Request got = ReadRequest(ParseBody(GerarNotaRequest(kLogin, sent)));
    EXPECT_EQ(got.operation, Operation::GerarNota);
    EXPECT_EQ(got.login.password, kLogin.password);
    EXPECT_EQ(got.rps.municipalReg, sent.municipalReg);
    EXPECT_EQ(got.rps.clientName, sent.clientName);
    EXPECT_EQ(got.rps.serviceText, sent.serviceText);
    EXPECT_EQ(got.rps.clientTaxId, QStringLiteral("11444777000161"));
    EXPECT_EQ(got.rps.amountCents, sent.amountCents);
    EXPECT_EQ(got.rps.issRateHundredths, 250);
    EXPECT_EQ(got.rps.rpsIssued.date(), sent.rpsIssued.date());
    EXPECT_TRUE(got.rps.issWithheld);
}

namespace {

// A reply as the service words it: another prefix, xsi:type everywhere, a SOAP-ENC
// array of items.
QByteArray Reply(const QByteArray &result, const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
           "<SOAP-ENV:Envelope SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:tns=\"http://iss.londrina.pr.gov.br/ws/v1_03\">"
           "<SOAP-ENV:Body><ns1:GerarNotaResponse xmlns:ns1=\"http://iss.londrina.pr.gov.br/ws/v1_03\">"
           "<RetornoNota xsi:type=\"tns:tcRetornoNota\"><Resultado xsi:type=\"xsd:int\">" + result +
           "</Resultado><Nota xsi:type=\"xsd:int\">" + (result == "1" ? "1234" : "") +
           "</Nota><autenticidade xsi:type=\"xsd:string\">ABCD1234</autenticidade>"
           "<LinkImpressao xsi:type=\"xsd:string\">https://iss.londrina.pr.gov.br/x?a=1&amp;b=2</LinkImpressao>"
           "</RetornoNota><DescricaoErros xsi:type=\"SOAP-ENC:Array\" "
           "SOAP-ENC:arrayType=\"tns:tcEstruturaDescricaoErros[2]\">" + items +
           "</DescricaoErros></ns1:GerarNotaResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

QByteArray Item(const QByteArray &id, const QByteArray &process, const QByteArray &error)
{
    return "<item xsi:type=\"tns:tcEstruturaDescricaoErros\"><id xsi:type=\"xsd:string\">" + id +
           "</id><DescricaoProcesso xsi:type=\"xsd:string\">" + process +
           "</DescricaoProcesso><DescricaoErro xsi:type=\"xsd:string\">" + error + "</DescricaoErro></item>";
}

} // namespace

TEST(LondrinaEnvelopeTest, RepliesWithErrorsWarningsAndBoth)
{
    struct Case { const char *name; QByteArray result, items; bool success; QList<GatewayMessage> messages; };
    const QByteArray error = Item("E0067", "Gerar Nota", "Al\xedquota inv\xe1lida para o servi\xe7o");
    const QByteArray warning = Item("A0010", "RPS convertido fora do prazo", "");
    const QByteArray noErrors = Item("A0011", "Contribuinte com d\xe9" "bitos", "Sem erros");
    const GatewayMessage e{QStringLiteral("E0067"), QStringLiteral("Alíquota inválida para o serviço"), false};
    const GatewayMessage w{QStringLiteral("A0010"), QStringLiteral("RPS convertido fora do prazo"), true};
    const GatewayMessage n{QStringLiteral("A0011"), QStringLiteral("Contribuinte com débitos"), true};
    const QList<Case> cases = {
        {"error", "0", error, false, {e}},
        {"warnings only", "1", warning + noErrors, true, {w, n}},
        {"both", "0", error + warning, false, {e, w}},
        {"neither", "1", "", true, {}},
    };
    for (const Case &c : cases) {
        const NotaReply reply = ReadNotaReply(Operation::GerarNota, ParseBody(Reply(c.result, c.items)));
        EXPECT_EQ(reply.success, c.success) << c.name;
        ASSERT_EQ(reply.messages.size(), c.messages.size()) << c.name;
        for (qsizetype i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(reply.messages[i].code, c.messages[i].code) << c.name;
            EXPECT_EQ(reply.messages[i].text, c.messages[i].text) << c.name;
            EXPECT_EQ(reply.messages[i].warning, c.messages[i].warning) << c.name;
        }
        if (c.success) {
            EXPECT_EQ(reply.nfseNumber, QStringLiteral("1234"));
            EXPECT_EQ(reply.verificationCode, QStringLiteral("ABCD1234"));
            EXPECT_EQ(reply.printLink, QStringLiteral("https://iss.londrina.pr.gov.br/x?a=1&b=2"));
        }
    }
    // The stand-in writes the same replies the client reads.
    NotaReply written;
    written.messages = {e, w};
    const NotaReply back = ReadNotaReply(Operation::GerarNota,
                                         ParseBody(NotaReplyEnvelope(Operation::GerarNota, written)));
    ASSERT_EQ(back.messages.size(), 2);
    EXPECT_EQ(back.messages[0].text, e.text);
    EXPECT_FALSE(back.messages[0].warning);
    EXPECT_EQ(back.messages[1].text, w.text);
    EXPECT_TRUE(back.messages[1].warning);
}

TEST(LondrinaEnvelopeTest, WhatIsNoReplyOfTheOperationIsRefused)
{
    const QByteArray good = Reply("1", "");
    const QList<std::pair<const char *, QByteArray>> cases = {
        {"fault", FaultEnvelope(QStringLiteral("SOAP-ENV:Server"), QStringLiteral("Banco de dados fora do ar"))},
        {"html page", "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>"},
        {"truncated", good.left(good.size() - 40)},
        {"empty", ""},
        {"not xml", "Service Unavailable"},
        {"other operation", NotaReplyEnvelope(Operation::CancelarNota, NotaReply{})},
        {"two roots", good + "<x/>"},
    };
    for (const auto &[name, xml] : cases)
        EXPECT_THROW(ReadNotaReply(Operation::GerarNota, ParseBody(xml)), EBadEnvelope) << name;
    try {
        ReadNotaReply(Operation::GerarNota, ParseBody(cases[0].second));
    } catch (const EBadEnvelope &fault) {
        EXPECT_NE(std::string(fault.what()).find("Banco de dados fora do ar"), std::string::npos);
    }
}

TEST(LondrinaEnvelopeTest, LookUpRepliesCarryTheNfse)
{
    ConsultaReply reply;
    reply.success = true;
    NfseView view;
    view.number = QStringLiteral("202600000000003");
    view.verificationCode = QStringLiteral("XYZ98765");
    view.printLink = QStringLiteral("http://127.0.0.1:1/nfse?n=3&c=XYZ98765");
    view.status = QStringLiteral("2");
    view.rpsNumber = QStringLiteral("42");
    view.rpsSeries = QStringLiteral("A1");
    view.issued = QDateTime(QDate(2026, 3, 5), QTime(10, 0, 1));
    view.competence = QDate(2026, 3, 1);
    view.cancelReason = QStringLiteral("02");
    reply.nfse = view;
    const ConsultaReply back = ReadConsultaReply(Operation::ConsultarRps,
                                                 ParseBody(ConsultaReplyEnvelope(Operation::ConsultarRps, reply)));
    ASSERT_TRUE(back.nfse);
    EXPECT_EQ(back.nfse->number, view.number);
    EXPECT_EQ(back.nfse->verificationCode, view.verificationCode);
    EXPECT_EQ(back.nfse->printLink, view.printLink);
    EXPECT_EQ(back.nfse->status, view.status);
    EXPECT_EQ(back.nfse->rpsNumber, view.rpsNumber);
    EXPECT_EQ(back.nfse->issued, view.issued);
    EXPECT_EQ(back.nfse->competence, view.competence);
    EXPECT_EQ(back.nfse->cancelReason, view.cancelReason);
}
