// The national standard's client: DPS golden files built from the fixture's invoices
// and validated against the official XSD, signatures checked by xmlsec1 on the
// command line, the cancellation event, and the gateway against scripted HTTP
// servers (accepted, rejected, a repeated DPS, look-ups, failures before and after
// sending, every call on record).
#include "tests/appserver/GatewayTestDb.h"
#include "tests/appserver/ScriptedHttp.h"
#include "tests/tls/TlsCertificates.h"

#include "platform/appserver/common/ThreadConnection.h"
#include "platform/appserver/gateway/GatewayFactory.h"
#include "platform/appserver/gateway/NacionalDps.h"
#include "platform/appserver/gateway/NacionalGateway.h"
#include "platform/appserver/operations/EmailDispatch.h"
#include "platform/nacional/Certificate.h"
#include "platform/nacional/DpsId.h"
#include "platform/nacional/Framing.h"
#include "platform/nacional/Schemas.h"
#include "platform/nacional/XmlSignature.h"
#include "platform/municipio/StandInHttp.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlQuery>
#include <QSslKey>
#include <QThread>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace nac = nfse::nacional;

// gtest finds PrintTo by argument-dependent lookup, so both overloads sit in the global namespace
// with Qt's types and not in the unnamed one below. They make a failed EXPECT_EQ print readable
// text, with list items parted by " | ".
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList &list, std::ostream *os) { *os << list.join(QStringLiteral(" | ")).toStdString(); }

namespace {

const QString kReg = QStringLiteral("1234567");    // homologation, Simples Nacional "1"
const QString kBadReg = QStringLiteral("7654321"); // regApTribSN "7": refused by the XSD
// SetUp also writes this CNPJ as a literal into FILIAL. LookUpRps is given no CNPJ, yet its
// request must carry the DPS id built from this constant, so the two have to stay equal.
const QString kCnpj = ProviderCertificatesSet::Cnpj();
// Must match the CDMUNICIBGE of the MUNICIPIO row in SetUp, since the DPS id and the access key
// that the tests compare are built from it.
const QString kIbge = QStringLiteral("4113700");

// The environment variable wins over the directory compiled in, which lets a test binary run
// against a source tree in another place. The golden files are read, and on update written, under
// it.
QString SourceDir() { return qEnvironmentVariable("NFSE_SOURCE_DIR", QStringLiteral(NFSE_TEST_SOURCE_DIR)); }

// A fixed offset of -3 hours keeps the dates the same whatever the machine's time zone, so the
// golden files stay stable. At(18, 9) is 2026-12-18 09:15:00 -03:00, the issue time of the
// NOTAFISCAL row in SetUp.
QDateTime At(int day, int hour)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, 15, 0), QTimeZone(-3 * 3600));
}

// The fixture's first invoice (Construtora Araújo, training, 22.252,64) as the
// transmission reads it.
RpsRequest FixtureRps()
{
    RpsRequest r;
    r.providerCnpj = kCnpj;
    r.municipalReg = kReg;
    r.rpsSeries = QStringLiteral("RPS");
    // The leading zeros are deliberate input: SetUp computes the expected DPS id from the plain
    // number 1, and the sent document must contain that id.
    r.rpsNumber = QStringLiteral("0001");
    r.rpsType = QStringLiteral("1");
    r.rpsIssued = At(18, 9);
    r.competence = r.rpsIssued.date();
    r.clientTaxId = QStringLiteral("44555666000181");
    r.clientKind = QStringLiteral("J");
    r.clientName = QStringLiteral("Construtora Araújo & Filhos Ltda");
    // Amounts are in cents: 2225264 becomes 22252.64 in the document, the text that the tampering
    // test looks for in vServ.
    r.amountCents = 2225264;
    r.baseCents = 2225264;
    r.issRateHundredths = 200;
    // With no explicit national code in the request, NationalServiceCode derives one from this:
    // "08.02" gives "080201".
    r.serviceCode = QStringLiteral("08.02");
    r.serviceText = QStringLiteral("Treinamento de equipe: segurança do trabalho");
    r.serviceCityIbge = kIbge;
    r.incidenceCityIbge = kIbge;
    r.clientEmail = QStringLiteral("nfe@araujoefilhos.com.br");
    r.clientMunicipalReg = QStringLiteral("1004005");
    r.clientStreet = QStringLiteral("Av. Madre Leônia Milito");
    r.clientNumber = QStringLiteral("1200");
    r.clientComplement = QStringLiteral("Bloco B");
    r.clientDistrict = QStringLiteral("Bela Suíça");
    r.clientCep = QStringLiteral("86050270");
    r.clientCityIbge = kIbge;
    r.clientPhone = QStringLiteral("4333425500");
    return r;
}

// A provider with all that BuildDps needs; the refusal cases each start from it and spoil one
// value. The initialiser is positional, so it depends on the order in which DpsProvider declares
// its members.
Nacional::DpsProvider Provider()
{
    return {kIbge, QStringLiteral("2"), QStringLiteral("1"), QString(), QString(), QStringLiteral("1")};
}

// The function-local static is built on the first call and shared by the later ones, so the schema
// is loaded once for the whole run.
const nac::XsdValidator &DpsSchema()
{
    static const nac::XsdValidator schema(QString::fromLatin1(nac::kDpsSchema));
    return schema;
}

// A file that can't be opened reads as empty. A missing golden file therefore shows up as a failed
// comparison with its case name, not as a crash.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// xmlsec1's own verdict on a signed document, trusting the providers' test authority.
bool Xmlsec1Verifies(const QByteArray &xml, const char *idNode, QString *output)
{
    // xmlsec1 takes a file, so the document goes into a directory of its own that is deleted with
    // this object on return.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("signed.xml"));
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(xml);
    // Closing flushes what is still buffered. xmlsec1 opens the file by name in another process
    // and could otherwise read a truncated document.
    out.close();
    QProcess xmlsec;
    // xmlsec1's diagnostics go to standard error; merging the channels puts them into the output
    // that a failed test prints.
    xmlsec.setProcessChannelMode(QProcess::MergedChannels);
    // The document carries no DTD that declares Id as an identifier, so --id-attr tells xmlsec1
    // which element's Id the signature's reference points to. A wrong idNode leaves the reference
    // unresolved and the verification fails.
    xmlsec.start(QStringLiteral("xmlsec1"),
                 {QStringLiteral("--verify"), QStringLiteral("--trusted-pem"), ProviderCertificates().ca,
                  QStringLiteral("--id-attr:Id"), QLatin1String(idNode), QStringLiteral("--verification-time"),
                  QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd+HH:mm:ss")), file});
    xmlsec.waitForFinished(30000);
    *output = QString::fromUtf8(xmlsec.readAll());
    // Both conditions count, since the exit code has no meaning after a crash.
    return xmlsec.exitStatus() == QProcess::NormalExit && xmlsec.exitCode() == 0;
}

// For each case BuildDps runs on fresh copies of the fixture, and the result is checked three
// ways: the form of its id, the official schema, and a byte-for-byte expectation kept as a golden
// file.
TEST(NacionalDpsTest, GoldenFilesOfTheFixtureInvoicesAreValidDps)
{
    // The name labels failures and also forms the golden file's name, so renaming a case means
    // renaming its file.
    struct Case {
        const char *name;
        std::function<void(RpsRequest &, Nacional::DpsProvider &)> change;
    };
    const Case cases[] = {
        {"empresa", [](RpsRequest &, Nacional::DpsProvider &) {}},
        // A person, ISS withheld, federal withholdings, an explicit national code and
        // NBS, an ME/EPP provider.
        {"pessoa-retencoes",
         [](RpsRequest &r, Nacional::DpsProvider &p) {
             r.rpsNumber = QStringLiteral("907");
             r.clientTaxId = QStringLiteral("12345678909");
             r.clientName = QStringLiteral("José Antônio da Conceição");
             r.clientMunicipalReg.clear();
             r.clientComplement = QStringLiteral("apto 31");
             // Two addresses in one field, as users type them; the document built from this must
             // still pass the schema.
             r.clientEmail = QStringLiteral("jose@example.com.br; outro@example.com.br");
             r.issWithheld = true;
             // The withholdings are cents too: 15000 is 150.00.
             r.irCents = 15000;
             r.pisCents = 6500;
             r.cofinsCents = 30000;
             r.csllCents = 10000;
             r.inssCents = 110000;
             r.nationalServiceCode = QStringLiteral("170102");
             r.nbsCode = QStringLiteral("113011000");
             p.simplesNacional = QStringLiteral("3");
             p.simplesRegime = QStringLiteral("1");
             p.specialRegime = QStringLiteral("6");
         }},
        // An unidentified consumer (neither name nor CNPJ/CPF): no tomador group.
        {"sem-tomador", [](RpsRequest &r, Nacional::DpsProvider &) {
             r.rpsNumber = QStringLiteral("12");
             r.clientTaxId.clear();
             // Blanks count as no name. With the tax id gone as well, BuildDps accepts the
             // invoice; a real name in this place would be refused for its missing CNPJ/CPF, as
             // the next test shows.
             r.clientName = QStringLiteral("  ");
         }},
    };
    // Setting the variable is enough, whatever its value. An update run writes each file and then
    // compares with what it has just written, so the golden check proves nothing in that run; the
    // id and schema checks above it still do, and their failures don't stop the writing.
    const bool update = qEnvironmentVariableIsSet("NFSE_UPDATE_GOLDEN");
    for (const Case &c : cases) {
        RpsRequest rps = FixtureRps();
        Nacional::DpsProvider provider = Provider();
        c.change(rps, provider);
        const Nacional::Dps dps = Nacional::BuildDps(rps, provider);
        EXPECT_TRUE(nac::IsDpsId(dps.id)) << c.name << ": " << dps.id.toStdString();
        EXPECT_EQ(DpsSchema().Validate(dps.xml), QStringList()) << c.name;
        const QString golden = SourceDir() + QStringLiteral("/tests/appserver/golden/nacional-dps-%1.xml")
                                                 .arg(QLatin1String(c.name));
        if (update) {
            QFile out(golden);
            // The file closes at the end of this block, before ReadFile opens the same path below.
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(dps.xml + '\n');
        }
        // Both sides are trimmed because an update run adds a newline after the XML. Comparing as
        // QString makes a failure print through PrintTo.
        EXPECT_EQ(QString::fromUtf8(dps.xml).trimmed(), QString::fromUtf8(ReadFile(golden)).trimmed()) << c.name;
    }
}

TEST(NacionalDpsTest, WhatTheLayoutCannotTakeIsRefusedNamingWhatToFill)
{
    // The expected text is a part of the exception's message, for most rows the table or column
    // the user has to fill.
    struct Case {
        std::function<void(RpsRequest &, Nacional::DpsProvider &)> change;
        const char *expected;
    };
    // Each row spoils one input of an otherwise complete invoice. The explicit national code
    // "1701" is refused although serviceCode is still the good "08.02", so a bad explicit code
    // isn't replaced by the derived one. Among the numbers, "000" is refused just like "12A",
    // while the fixture's "0001" is fine.
    const Case cases[] = {
        {[](RpsRequest &, Nacional::DpsProvider &p) { p.simplesNacional.clear(); }, "INSCRMUNIC.IDOPSIMPNAC"},
        {[](RpsRequest &, Nacional::DpsProvider &p) { p.dpsSeries.clear(); }, "SERIEDPS"},
        {[](RpsRequest &, Nacional::DpsProvider &p) { p.cityIbge.clear(); }, "MUNICIPIO.CDMUNICIBGE"},
        {[](RpsRequest &, Nacional::DpsProvider &p) { p.environment = QStringLiteral("3"); }, "IDAMBTRABNFSE"},
        {[](RpsRequest &r, Nacional::DpsProvider &) { r.serviceCode = QStringLiteral("ABC"); }, "CDTRIBNACNFSE"},
        {[](RpsRequest &r, Nacional::DpsProvider &) { r.nationalServiceCode = QStringLiteral("1701"); },
         "CDTRIBNACNFSE"},
        {[](RpsRequest &r, Nacional::DpsProvider &) { r.rpsNumber = QStringLiteral("12A"); }, "número do RPS"},
        {[](RpsRequest &r, Nacional::DpsProvider &) { r.rpsNumber = QStringLiteral("000"); }, "número do RPS"},
        {[](RpsRequest &r, Nacional::DpsProvider &) { r.clientTaxId = QStringLiteral("123"); }, "NRINSJURNF"},
        // A named client without CNPJ/CPF (a foreign company) must not lose its client.
        {[](RpsRequest &r, Nacional::DpsProvider &) {
             r.clientTaxId.clear();
             r.clientKind = QStringLiteral("J");
             r.clientName = QStringLiteral("Müller Maschinenbau GmbH (exterior)");
         },
         "o CNPJ/CPF do tomador \"Müller Maschinenbau GmbH (exterior)\" não foi informado (NOTAFISCAL.NRINSJURNF)"},
        {[](RpsRequest &r, Nacional::DpsProvider &) { r.clientName.clear(); }, "NMRAZSOCCLIE"},
        {[](RpsRequest &r, Nacional::DpsProvider &) { r.amountCents = 0; }, "VRNOTAFISC"},
        {[](RpsRequest &r, Nacional::DpsProvider &) { r.providerCnpj.clear(); }, "FILIAL.NRCNPJFILI"},
        {[](RpsRequest &r, Nacional::DpsProvider &) { r.serviceCountryCode = QStringLiteral("2496"); }, "exterior"},
    };
    for (const Case &c : cases) {
        RpsRequest rps = FixtureRps();
        Nacional::DpsProvider provider = Provider();
        c.change(rps, provider);
        try {
            Nacional::BuildDps(rps, provider);
            // Reached when BuildDps returns without throwing. An exception of another type isn't
            // caught here: it leaves the loop and gtest fails the whole test.
            ADD_FAILURE() << c.expected;
        } catch (const Nacional::EDpsIncomplete &e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

// Signs a DPS and a cancellation event with the provider's key, then lets an independent tool
// judge them, so that a mistake shared by our signer and our own verifier would still show.
TEST(NacionalDpsTest, SignedDpsAndEventVerifyWithXmlsec1AndTamperedOnesDoNot)
{
    const ProviderCertificatesSet &certs = ProviderCertificates();
    // Checked before the certificate paths are used: without the generated certificates the later
    // failures would only mislead.
    ASSERT_TRUE(certs.ok) << certs.error.toStdString();
    const nac::Credential credential = nac::LoadPkcs12(certs.provider.p12, certs.Passphrase().toUtf8());
    const Nacional::Dps dps = Nacional::BuildDps(FixtureRps(), Provider());
    const QByteArray signedDps = nac::SignEnveloped(dps.xml, dps.id.toLatin1(), credential);
    // Validated a second time after signing, because the Signature element is now part of the
    // document and has to stand where the schema allows it.
    EXPECT_EQ(DpsSchema().Validate(signedDps), QStringList());
    QString output;
    EXPECT_TRUE(Xmlsec1Verifies(signedDps, "infDPS", &output)) << output.toStdString();
    QByteArray tampered = signedDps;
    tampered.replace("<vServ>22252.64</vServ>", "<vServ>2225.26</vServ>");
    // Guards the next check. If the way amounts are written changed, replace() would find nothing,
    // and an untouched document would be tested as the tampered one.
    ASSERT_NE(tampered, signedDps);
    EXPECT_FALSE(Xmlsec1Verifies(tampered, "infDPS", &output)) << output.toStdString();

    const QString key = nac::AccessKey(kIbge, 2, kCnpj, 77, QDate(2026, 12, 18), 123456789);
    // Our reason "04" goes in, and the event must carry motive 9, as checked at the end; the
    // mapping test below holds the full table.
    const Nacional::CancelEvent event = Nacional::BuildCancelEvent(
        key, kCnpj, QStringLiteral("2"), QStringLiteral("04"), QStringLiteral("04 - Duplicidade da Nota"), At(19, 10));
    const QByteArray signedEvent = nac::SignEnveloped(event.xml, event.id.toLatin1(), credential);
    static const nac::XsdValidator eventSchema(QString::fromLatin1(nac::kPedRegEventoSchema));
    EXPECT_EQ(eventSchema.Validate(signedEvent), QStringList()) << signedEvent.toStdString();
    // The signed element of an event is infPedReg where a DPS has infDPS, so xmlsec1 is told a
    // different id node.
    EXPECT_TRUE(Xmlsec1Verifies(signedEvent, "infPedReg", &output)) << output.toStdString();
    EXPECT_TRUE(signedEvent.contains("<cMotivo>9</cMotivo>"));
}

TEST(NacionalDpsTest, OurReasonsAndTheEventsMotivesMapBothWays)
{
    // The first two pairs differ by a leading zero alone, but "04" pairs with "9", so the mapping
    // can't be done by trimming zeros.
    const std::pair<const char *, const char *> map[] = {{"01", "1"}, {"02", "2"}, {"04", "9"}};
    for (const auto &[ours, theirs] : map) {
        EXPECT_EQ(Nacional::EventReason(QLatin1String(ours)), QLatin1String(theirs));
        EXPECT_EQ(Nacional::ReasonOfEvent(QLatin1String(theirs)), QLatin1String(ours));
    }
    // Codes outside the table give an empty string in both directions, and no nearest match.
    EXPECT_TRUE(Nacional::EventReason(QStringLiteral("03")).isEmpty());
    EXPECT_TRUE(Nacional::ReasonOfEvent(QStringLiteral("3")).isEmpty());
    EXPECT_EQ(Nacional::NationalServiceCode(FixtureRps()), QStringLiteral("080201"));
    // Leading zeros go and the trailing one stays: "000120" is number 120.
    EXPECT_EQ(Nacional::DpsNumber(QStringLiteral("000120")), QStringLiteral("120"));
    // Less than a whole unit still gets its zero and two decimals: 5 cents is "0.05".
    EXPECT_EQ(Nacional::Money(5), QStringLiteral("0.05"));
}

// ---------------------------------------------------------------------------------
// The gateway against scripted HTTP servers.

// The NFS-e the service makes of a DPS, as the scripted servers answer it.
QByteArray NfseXml(const QString &accessKey, const QString &number, const QString &dpsId)
{
    // The three values are filled in by one arg() call, which replaces the placeholders in a
    // single pass, so text inside a value can't be taken for a placeholder. They are inserted
    // unescaped, which suits the digits and ids that the tests pass.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\" "
                          "versao=\"1.00\"><infNFSe Id=\"NFS%1\"><xLocEmi>Londrina</xLocEmi><nNFSe>%2</nNFSe>"
                          "<ambGer>2</ambGer><dhProc>2026-12-18T10:20:30-03:00</dhProc><DPS versao=\"1.00\">"
                          "<infDPS Id=\"%3\"><dCompet>2026-12-18</dCompet></infDPS></DPS></infNFSe></NFSe>")
        .arg(accessKey, number, dpsId)
        .toUtf8();
}

QByteArray JsonReply(int status, const QJsonObject &o)
{
    return Http(status, "application/json", QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The XML inside a request's JSON member.
QByteArray RequestDocument(const QByteArray &request, const char *member)
{
    // The body starts after the blank line that ends the headers; the 4 skips the two CR LF pairs.
    const QByteArray body = request.mid(request.indexOf("\r\n\r\n") + 4);
    // Undoes the transport wrapping in order: JSON member, base64, gzip. An absent member reads as
    // empty text, so the caller's check on the XML is what fails.
    return nac::FromGzipBase64(QJsonDocument::fromJson(body).object().value(QLatin1String(member)).toString().toLatin1());
}

// Cuts at the second space: "POST /SefinNacional/nfse HTTP/1.1" becomes "POST
// /SefinNacional/nfse". The responders match on this form, without the protocol version.
QString RequestLine(const QByteArray &request) { return QString::fromLatin1(request.left(request.indexOf(' ', request.indexOf(' ') + 1))); }

// Gives each test a database with one invoice, a secrets file with the provider's certificate, and
// helpers that tie them to a scripted server. A test usually starts a ScriptedHttp with Issuing(),
// hands its base address to Gateway(), makes the call, and then reads the outcome, the requests
// received and the calls on record.
class NacionalGatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.Ok()) << db.Error().toStdString();
        ASSERT_TRUE(ProviderCertificates().ok) << ProviderCertificates().error.toStdString();
        // Rows go in from the general to the particular, so that what a row names already exists.
        // The values must agree with the constants above and with Issuing(): the RPS 1 of series
        // RPS belongs to NFS-e 77, and SERIEDPS turns series RPS into DPS series 1.
        for (const char *sql : {
                 "INSERT INTO PAIS (CDPAIS, NMPAIS) VALUES ('1058', 'Brasil')",
                 "INSERT INTO ESTADO (CDPAIS, SGESTADO, NMESTADO) VALUES ('1058', 'PR', 'Paraná')",
                 "INSERT INTO MUNICIPIO (CDPAIS, SGESTADO, CDMUNICIPIO, NMMUNICIPIO, CDMUNICIBGE) VALUES ('1058', 'PR', "
                 "'0001', 'Londrina', '4113700')",
                 "INSERT INTO EMPRESA (CDEMPRESA, NMRAZSOCEMPR) VALUES ('01', 'Alfa Serviços')",
                 "INSERT INTO INSCRMUNIC (CDEMPRESA, CDINSCMUNI, IDAMBTRABNFSE, CDPAIS, SGESTADO, CDMUNICIPIO, "
                 "IDOPSIMPNAC) VALUES ('01', '1234567', '2', '1058', 'PR', '0001', '1')",
                 "INSERT INTO INSCRMUNIC (CDEMPRESA, CDINSCMUNI, IDAMBTRABNFSE, CDPAIS, SGESTADO, CDMUNICIPIO, "
                 "IDOPSIMPNAC, IDREGAPTRIBSN) VALUES ('01', '7654321', '2', '1058', 'PR', '0001', '3', '7')",
                 "INSERT INTO SERIEDPS (CDINSCMUNI, CDSERIERPS, NRSERIEDPS) VALUES ('1234567', 'RPS', '1')",
                 "INSERT INTO SERIEDPS (CDINSCMUNI, CDSERIERPS, NRSERIEDPS) VALUES ('7654321', 'RPS', '1')",
                 "INSERT INTO FILIAL (CDFILIAL, CDEMPRESA, NMFILIAL, NRCNPJFILI) VALUES ('0001', '01', 'Matriz', "
                 "'11222333000181')",
                 "INSERT INTO TIPOOPER (CDTIPOOPER, NMTIPOOPER, IDENTRSAIDOP) VALUES ('01', 'Serviços', 'S')",
                 "INSERT INTO NOTAFISCAL (CDFILIAL, NRLANCTONF, CDEMPRESA, CDFILIEMIT, CDINSCESTA, CDINSCMUNI, CDSERIE, "
                 "NRNOTAFISC, DTEMISSAO, DTENTRSAID, VRNOTAFISC, CDTIPOOPER, IDENTRSAIDOP, CDSERIERPSNOTA, NRRPS, "
                 "IDTRANSMISRPS, NRNOTAFISCSE, IDPADRAONFSE) VALUES ('0001', '1', '01', '0001', '1', '1234567', '1', '1', "
                 "'2026-12-18 09:15:00', '2026-12-18 00:00:00', 22252.64, '01', 'S', 'RPS', '1', '4', '77', 'N')",
             })
            ASSERT_TRUE(db.Run(QString::fromUtf8(sql))) << db.Error().toStdString();
        Secrets(ProviderCertificates().provider.p12, ProviderCertificatesSet::Passphrase());
        // What the gateway should compute for the fixture: DPS series 1 from SERIEDPS, and number
        // 1 from "0001".
        dpsId = nac::DpsId(kIbge, kCnpj, QStringLiteral("1"), 1);
        // The key the scripted service hands out for NFS-e 77. Tests compare it with what the
        // gateway kept and with the addresses it built.
        accessKey = nac::AccessKey(kIbge, 2, kCnpj, 77, QDate(2026, 12, 18), 123456789);
    }

    // Runs before the fixture's members are destroyed, so this thread's connections are given up
    // while the database object still exists.
    void TearDown() override { ReleaseThreadConnections(); }

    // Writes a new secrets file and points the member at it. Gateway() loads whatever file the
    // member names at that moment, so a test that needs another certificate calls this first; a
    // gateway built earlier isn't the way to see the change.
    void Secrets(const QString &p12, const QString &passphrase)
    {
        secrets = dir.filePath(QStringLiteral("senhas-%1.ini").arg(++s_files));
        {
            // The inner block matters: QSettings writes the file at the latest when it is
            // destroyed, and the permissions below can be set only on a file that exists.
            QSettings ini(secrets, QSettings::IniFormat);
            // Both registrations get the same certificate, so when the bad one is refused it is
            // for its data and not for want of a certificate.
            for (const QString &reg : {kReg, kBadReg}) {
                ini.beginGroup(reg);
                ini.setValue(QStringLiteral("certificado"), p12);
                ini.setValue(QStringLiteral("senhacertificado"), passphrase);
                ini.endGroup();
            }
        }
        QFile::setPermissions(secrets, QFile::ReadOwner | QFile::WriteOwner);
    }

    // Builds a gateway whose addresses, production included, all lead to the given base, so a test
    // can't reach the real service whichever environment is chosen. The default answer time of 3
    // seconds is what the "timed out" case exceeds.
    NacionalGateway Gateway(const QString &base, int answerSeconds = 3)
    {
        NacionalSettings s;
        s.homologationUrl = base + QStringLiteral("/SefinNacional");
        s.productionUrl = s.homologationUrl;
        s.adnHomologationUrl = base;
        s.adnProductionUrl = base;
        s.connectSeconds = 2;
        s.answerSeconds = answerSeconds;
        return NacionalGateway(db.Connection(), s, LondrinaCredentials::Load(secrets),
                               QStringLiteral("nacional%1").arg(++s_gateways));
    }

    // The calls on record in the order they were written, one line each, such as "POST /nfse 201",
    // with " falha" added when a failure text was stored. An empty list is how tests show that no
    // call was recorded.
    QStringList Operations()
    {
        QStringList rows;
        QSqlQuery q(db.Db());
        q.exec(QStringLiteral("SELECT DSOPERACAO, NRSTATUSHTTP, DSFALHA FROM WSENVELOPE ORDER BY NRENVELOPE"));
        while (q.next())
            rows << QStringLiteral("%1 %2%3").arg(q.value(0).toString(), q.value(1).toString(),
                                                  q.value(2).isNull() ? QString() : QStringLiteral(" falha"));
        return rows;
    }

    // A service that issues NFS-e 77 for any DPS, has DANFSe and knows no event.
    ScriptedHttp::Responder Issuing(bool known = true, bool cancelled = false)
    {
        // The order of the branches counts, since several match by prefix and the first match
        // answers. The lambda captures the fixture by pointer, so a server that uses it must not
        // outlive the test.
        return [this, known, cancelled](const QByteArray &request) -> QByteArray {
            const QString line = RequestLine(request);
            if (line.startsWith(u"POST /SefinNacional/nfse/") && line.endsWith(u"/eventos"))
                return JsonReply(201, {{QStringLiteral("eventoXmlGZipB64"), QString()}});
            if (line == u"POST /SefinNacional/nfse") {
                const QByteArray dps = RequestDocument(request, "dpsXmlGZipB64");
                // The id is read from the DPS that arrived, so the NFS-e in the reply names the
                // document really sent and not one fixed beforehand.
                const QString id = QRegularExpression(QStringLiteral("Id=\"(DPS\\d+)\"")).match(QString::fromUtf8(dps)).captured(1);
                return JsonReply(201, {{QStringLiteral("chaveAcesso"), accessKey}, {QStringLiteral("idDps"), id},
                                       {QStringLiteral("nfseXmlGZipB64"), QString::fromLatin1(nac::GzipBase64(NfseXml(accessKey, QStringLiteral("77"), id)))}});
            }
            // HEAD says just whether a DPS became an NFS-e; with known false the 404 means that
            // none exists.
            if (line.startsWith(u"HEAD /SefinNacional/dps/"))
                return Http(known ? 200 : 404, "application/json", {});
            if (line.startsWith(u"GET /SefinNacional/dps/"))
                return JsonReply(200, {{QStringLiteral("chaveAcesso"), accessKey}});
            // Must stand before the general GET for an NFS-e below, whose prefix this address also
            // has; after it, the event would never be served.
            if (line.startsWith(u"GET /SefinNacional/nfse/") && line.contains(u"/eventos/101101/1")) {
                // A 404 here means that no cancellation event exists, which is the normal state of
                // a valid NFS-e.
                if (!cancelled)
                    return JsonReply(404, {});
                // Motive 2 is what the look-up must translate back into our reason "02".
                const QByteArray ev = "<evento xmlns=\"http://www.sped.fazenda.gov.br/nfse\"><infEvento><pedRegEvento>"
                                      "<infPedReg><e101101><cMotivo>2</cMotivo></e101101></infPedReg></pedRegEvento>"
                                      "</infEvento></evento>";
                return JsonReply(200, {{QStringLiteral("eventoXmlGZipB64"), QString::fromLatin1(nac::GzipBase64(ev))}});
            }
            // A GET carries no DPS to read an id from, so the fixture's own id goes into the
            // document.
            if (line.startsWith(u"GET /SefinNacional/nfse/"))
                return JsonReply(200, {{QStringLiteral("chaveAcesso"), accessKey},
                                       {QStringLiteral("nfseXmlGZipB64"), QString::fromLatin1(nac::GzipBase64(NfseXml(accessKey, QStringLiteral("77"), dpsId)))}});
            // The DANFSe hangs directly on the base and not under /SefinNacional, because
            // Gateway() sets the ADN address to the bare base.
            if (line.startsWith(u"GET /danfse/"))
                return Http(200, "application/pdf", "%PDF-1.4 DANFSe de teste");
            // A request that none of the branches knows gets a 400 without JSON, so a wrong path
            // fails visibly.
            return Http(400, "text/plain", "?");
        };
    }

    // Declared first and therefore destroyed last, after the other members of the fixture.
    GatewayTestDb db{QStringLiteral("nacional")};
    QTemporaryDir dir;
    QString secrets, dpsId, accessKey;
    // Static, so the numbers run on from one test to the next and a name isn't used twice in the
    // same process.
    static inline int s_gateways = 0, s_files = 0;
};

TEST_F(NacionalGatewayTest, AnAcceptedDpsKeepsItsNfseAccessKeyAndDanfse)
{
    ScriptedHttp service(Issuing());
    NacionalGateway gateway = Gateway(service.Base());
    const RpsOutcome outcome = gateway.IssueRps(FixtureRps());
    ASSERT_TRUE(outcome.accepted);
    EXPECT_EQ(outcome.nfseNumber, QStringLiteral("77"));
    // The competence is kept as the first day of its month: the document's 2026-12-18 becomes
    // 2026-12-01.
    EXPECT_EQ(outcome.competence, QDate(2026, 12, 1));
    EXPECT_EQ(outcome.environment, QStringLiteral("4")); // a stand-in's host: never fiscal
    EXPECT_EQ(outcome.printLink, service.Base() + QStringLiteral("/danfse/") + accessKey);
    // One IssueRps makes two calls, in this order: the DPS is posted, and then the DANFSe of the
    // new NFS-e is fetched.
    EXPECT_EQ(Operations(), (QStringList{QStringLiteral("POST /nfse 201"), QStringLiteral("GET /danfse 200")}));

    // What left is the signed DPS, valid and verifiable.
    const QByteArray sent = RequestDocument(service.Requests().value(0), "dpsXmlGZipB64");
    EXPECT_EQ(DpsSchema().Validate(sent), QStringList());
    EXPECT_TRUE(nac::VerifyEnveloped(sent).valid);
    EXPECT_TRUE(sent.contains(dpsId.toLatin1()));
    // Mutual TLS offered nothing over plain http; over https the certificate goes (stand-in suites).

    QSqlQuery kept(db.Db());
    // The issue must leave a row behind: the access key, the DPS id, the NFS-e's XML and the PDF.
    // Cancelling by number and attaching the DANFSe to an e-mail rest on it later.
    ASSERT_TRUE(kept.exec(QStringLiteral("SELECT CHNFSE, IDDPS, DSXMLNFSE, DSPDF FROM NFSENACIONAL")));
    ASSERT_TRUE(kept.next());
    EXPECT_EQ(kept.value(0).toString(), accessKey);
    EXPECT_EQ(kept.value(1).toString(), dpsId);
    EXPECT_TRUE(kept.value(2).toString().contains(QStringLiteral("<nNFSe>77</nNFSe>")));
    EXPECT_TRUE(kept.value(3).toByteArray().startsWith("%PDF"));
    EXPECT_EQ(gateway.Danfse(kReg, QStringLiteral("77")).value_or(QByteArray()), QByteArray("%PDF-1.4 DANFSe de teste"));
}

TEST_F(NacionalGatewayTest, ARejectionListsTheServicesErrorsUnlessTheDpsAlreadyHasAnNfse)
{
    const QByteArray rejection = JsonReply(400, {{QStringLiteral("erros"),
        QJsonArray{QJsonObject{{QStringLiteral("Codigo"), QStringLiteral("E0014")},
                               {QStringLiteral("Descricao"), QStringLiteral("Conjunto de Série e Número já utilizado")},
                               {QStringLiteral("Complemento"), QStringLiteral("DPS 1")}}}}});
    // The same rejection is sent in both rounds. What differs is the service's answer when asked
    // whether the DPS is known, and that alone turns the rejection into an accepted outcome.
    for (const bool known : {false, true}) {
        // The server's lambda holds this by reference, so it is declared before the server and
        // outlives it.
        const ScriptedHttp::Responder issuing = Issuing(known);
        ScriptedHttp service([&](const QByteArray &request) {
            // Replaces the answer to the DPS post and leaves the look-ups to the usual service.
            return RequestLine(request) == u"POST /SefinNacional/nfse" ? rejection : issuing(request);
        });
        const RpsOutcome outcome = Gateway(service.Base()).IssueRps(FixtureRps());
        if (!known) {
            EXPECT_FALSE(outcome.accepted);
            ASSERT_EQ(outcome.messages.size(), 1);
            EXPECT_EQ(outcome.messages[0].code, QStringLiteral("E0014"));
            // The message is the description with the complement added in parentheses.
            EXPECT_EQ(outcome.messages[0].text, QStringLiteral("Conjunto de Série e Número já utilizado (DPS 1)"));
        } else {
            // The DPS of an earlier call became an NFS-e: that NFS-e is the answer.
            EXPECT_TRUE(outcome.accepted);
            EXPECT_EQ(outcome.nfseNumber, QStringLiteral("77"));
            ASSERT_FALSE(outcome.messages.isEmpty());
            // The acceptance comes with a warning as its last message, so the user can tell an
            // NFS-e found from one just issued.
            EXPECT_TRUE(outcome.messages.last().warning);
        }
    }
}

TEST_F(NacionalGatewayTest, TheLookUpByDpsSettlesWhatBecameOfAnRps)
{
    {
        // With the DPS unknown, the look-up gives no outcome at all, which differs from a rejected
        // one: the RPS never became an NFS-e.
        ScriptedHttp service(Issuing(false));
        EXPECT_FALSE(Gateway(service.Base()).LookUpRps(kReg, QStringLiteral("RPS"), QStringLiteral("1")).has_value());
        // The caller passes our series and number, RPS and 1; the address must carry the DPS id
        // made from them.
        EXPECT_TRUE(service.Requests().value(0).startsWith("HEAD /SefinNacional/dps/" + dpsId.toLatin1()));
    }
    // Known and cancelled: the look-up has to go on to the event after finding the NFS-e, or it
    // would report a cancelled note as valid.
    ScriptedHttp service(Issuing(true, true));
    const std::optional<RpsOutcome> there = Gateway(service.Base()).LookUpRps(kReg, QStringLiteral("RPS"), QStringLiteral("1"));
    ASSERT_TRUE(there.has_value());
    EXPECT_EQ(there->nfseNumber, QStringLiteral("77"));
    EXPECT_TRUE(there->cancelled);
    EXPECT_EQ(there->cancelReason, QStringLiteral("02"));
}

TEST_F(NacionalGatewayTest, CancellationPostsTheSignedEventAndReadsARefusal)
{
    {
        // Issued first, because CancelNfse is given only the number 77 and the event needs the
        // access key kept at issue. The server for the cancellation is a new one, so its first
        // request is the event.
        ScriptedHttp service(Issuing());
        Gateway(service.Base()).IssueRps(FixtureRps());
    }
    ScriptedHttp service(Issuing());
    const CancelOutcome done = Gateway(service.Base()).CancelNfse(kReg, QStringLiteral("77"), QStringLiteral("02"));
    EXPECT_TRUE(done.cancelled);
    const QByteArray event = RequestDocument(service.Requests().value(0), "pedidoRegistroEventoXmlGZipB64");
    EXPECT_TRUE(event.contains("<cMotivo>2</cMotivo>")) << event.toStdString();
    // The event carries our own code and wording as text beside the translated motive, so our
    // reason stays readable in the service's record.
    EXPECT_TRUE(event.contains("<xMotivo>02 - Serviço não Prestado</xMotivo>")) << event.toStdString();
    EXPECT_TRUE(nac::VerifyEnveloped(event).valid);

    ScriptedHttp refusing(ScriptedHttp::Mode::Reply, JsonReply(400, {{QStringLiteral("erros"),
        QJsonArray{QJsonObject{{QStringLiteral("Codigo"), QStringLiteral("E0840")},
                               {QStringLiteral("Descricao"), QStringLiteral("NFS-e já cancelada")}}}}}));
    // A refusal by the service comes back as an outcome with its messages and not as an exception.
    const CancelOutcome refused = Gateway(refusing.Base()).CancelNfse(kReg, QStringLiteral("77"), QStringLiteral("01"));
    EXPECT_FALSE(refused.cancelled);
    ASSERT_EQ(refused.messages.size(), 1);
    EXPECT_EQ(refused.messages[0].code, QStringLiteral("E0840"));
}

// Once the DPS may have reached the service, no answer short of a clear one settles its fate.
// These cases must end in EGatewayUnavailable, with a message that asks for the note to be
// checked, and not as a rejection or as "not sent", either of which would invite issuing it again.
TEST_F(NacionalGatewayTest, FailuresAfterSendingAreADoubtOnRecord)
{
    struct Case {
        const char *name;
        ScriptedHttp::Mode mode;
        QByteArray reply;
        int delayMs;
    };
    // Even a 201 or a 400 is a doubt when its content can't be used: a 201 needs the NFS-e, a 400
    // needs its list of errors. The last case answers after 4000 ms, beyond the gateway's 3
    // seconds.
    const Case cases[] = {
        {"HTTP 503", ScriptedHttp::Mode::Reply, Http(503, "text/html", "<html>manutenção</html>"), 0},
        {"not JSON", ScriptedHttp::Mode::Reply, Http(201, "text/html", "<html>ok</html>"), 0},
        {"accepted without the NFS-e", ScriptedHttp::Mode::Reply, JsonReply(201, {{QStringLiteral("chaveAcesso"), QStringLiteral("1")}}), 0},
        {"400 without errors", ScriptedHttp::Mode::Reply, JsonReply(400, {}), 0},
        // A wrong address or a refused access says nothing about the DPS.
        {"404 with errors", ScriptedHttp::Mode::Reply,
         JsonReply(404, {{QStringLiteral("erros"), QJsonArray{QJsonObject{{QStringLiteral("Codigo"), QStringLiteral("E0500")},
                                                                          {QStringLiteral("Descricao"), QStringLiteral("Recurso não encontrado")}}}}}), 0},
        {"dropped", ScriptedHttp::Mode::ReadThenClose, {}, 0},
        {"timed out", ScriptedHttp::Mode::Reply, JsonReply(201, {}), 4000},
    };
    for (const Case &c : cases) {
        ScriptedHttp service(c.mode, c.reply, c.delayMs);
        try {
            Gateway(service.Base()).IssueRps(FixtureRps());
            // A returned outcome is wrong here whether accepted or not, since either would claim
            // to know what became of the DPS.
            ADD_FAILURE() << c.name;
        } catch (const EGatewayNotSent &e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        } catch (const EGatewayUnavailable &e) {
            EXPECT_NE(std::string(e.what()).find("conferida"), std::string::npos) << c.name << ": " << e.what();
        }
        // The failed call must be on record too, so that the doubt can be followed up.
        EXPECT_TRUE(Operations().value(0).startsWith(QStringLiteral("POST /nfse"))) << c.name;
        // Emptied for the next case, whose check reads the first row.
        db.Run(QStringLiteral("DELETE FROM WSENVELOPE"));
    }
}

// The counterpart of the test above: these failures come before the DPS leaves, so the exception
// must be EGatewayNotSent, which tells the caller that trying again can't make a second NFS-e.
TEST_F(NacionalGatewayTest, WhatCannotGoIsNotSentAndSaysWhy)
{
    const ProviderCertificatesSet &certs = ProviderCertificates();
    struct Case {
        const char *name;
        QString p12, passphrase, reg;
        bool refused; // closed port
        const char *expected;
    };
    const Case cases[] = {
        {"connection refused", certs.provider.p12, certs.Passphrase(), kReg, true, "nada foi enviado"},
        {"expired certificate", certs.expired.p12, certs.Passphrase(), kReg, false, "venceu em"},
        {"wrong passphrase", certs.provider.p12, QStringLiteral("errada"), kReg, false, "não pôde ser usado"},
        {"no certificate", dir.filePath(QStringLiteral("nenhum.p12")), certs.Passphrase(), kReg, false, "não pôde ser usado"},
    };
    const ClosedPort closed;
    for (const Case &c : cases) {
        // Must come before Gateway() below, which loads the file just written.
        Secrets(c.p12, c.passphrase);
        ScriptedHttp service(Issuing());
        const QString base = c.refused ? QStringLiteral("http://127.0.0.1:%1").arg(closed.Port()) : service.Base();
        try {
            Gateway(base).IssueRps(FixtureRps());
            ADD_FAILURE() << c.name;
        } catch (const EGatewayNotSent &e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.name << ": " << e.what();
        }
        // Certificate trouble has to be found before a connection is opened. In the closed-port
        // case the server is simply not the one addressed.
        EXPECT_EQ(service.Connections(), 0) << c.name;
        // The closed port is left out because there a call really was attempted; with an unusable
        // certificate none was, so none may be on record.
        if (!c.refused)
            EXPECT_TRUE(Operations().isEmpty()) << c.name;
        db.Run(QStringLiteral("DELETE FROM WSENVELOPE"));
    }
    // A registration without a certificate in the secrets file names where to put one.
    LondrinaCredentials none = LondrinaCredentials::Load(QString());
    NacionalSettings s;
    s.homologationUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed.Port());
    NacionalGateway gateway(db.Connection(), s, none, QStringLiteral("semcert"));
    try {
        gateway.IssueRps(FixtureRps());
        ADD_FAILURE();
    } catch (const EGatewayNotSent &e) {
        // The message names the variable with the registration as its suffix, the same one that
        // the credentials test at the end sets.
        EXPECT_NE(std::string(e.what()).find("NFSE_NACIONAL_CERTIFICADO_1234567"), std::string::npos) << e.what();
    }
}

TEST_F(NacionalGatewayTest, ADpsTheSchemaRefusesIsARejectionThatNeverLeaves)
{
    ScriptedHttp service(Issuing());
    RpsRequest rps = FixtureRps();
    // This registration has a certificate and a DPS series, so its regime "7" is what stops it.
    // BuildDps lets that value through, and the schema check before sending catches it.
    rps.municipalReg = kBadReg;
    const RpsOutcome outcome = Gateway(service.Base()).IssueRps(rps);
    EXPECT_FALSE(outcome.accepted);
    ASSERT_FALSE(outcome.messages.isEmpty());
    // DPS002 marks a document that the schema refused; DPS001 below marks data too incomplete to
    // build one. Both come back as rejections, as neither leaves any doubt about the service.
    EXPECT_EQ(outcome.messages[0].code, QStringLiteral("DPS002"));
    EXPECT_TRUE(outcome.messages[0].text.contains(QStringLiteral("regApTribSN"))) << outcome.messages[0].text.toStdString();
    EXPECT_EQ(service.Connections(), 0);
    EXPECT_TRUE(Operations().isEmpty());

    // Incomplete data is a rejection as well, naming what to fill.
    db.Run(QStringLiteral("UPDATE INSCRMUNIC SET IDOPSIMPNAC = NULL WHERE CDINSCMUNI = '1234567'"));
    const RpsOutcome incomplete = Gateway(service.Base()).IssueRps(FixtureRps());
    ASSERT_FALSE(incomplete.messages.isEmpty());
    EXPECT_EQ(incomplete.messages[0].code, QStringLiteral("DPS001"));
    EXPECT_EQ(service.Connections(), 0);
}

TEST_F(NacionalGatewayTest, CertificatesThatExpireWithinThirtyDaysAreToldAtStart)
{
    const ProviderCertificatesSet &certs = ProviderCertificates();
    // Opens the file SetUp wrote and adds a third registration to it. "1111111/certificado" is the
    // same entry as "certificado" inside a group 1111111.
    QSettings ini(secrets, QSettings::IniFormat);
    ini.setValue(QStringLiteral("1111111/certificado"), certs.expired.p12);
    ini.setValue(QStringLiteral("1111111/senhacertificado"), certs.Passphrase());
    // The settings object stays open, so the new values are written out here for Load to find
    // them.
    ini.sync();
    const LondrinaCredentials credentials = LondrinaCredentials::Load(secrets);
    // The registrations come in ascending order and not in the order of writing: 1111111 was added
    // last.
    EXPECT_EQ(credentials.CertificateRegistrations(), (QStringList{QStringLiteral("1111111"), kReg, kBadReg}));
    // The provider's certificate is valid for 30 days: inside the warning's reach.
    const QStringList lines = NacionalGateway::CertificateWarnings(credentials, {kReg, QStringLiteral("1111111"), QStringLiteral("2222222")}, 30);
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("vence em"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("venceu em"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral("nenhum certificado"))) << lines[2].toStdString();
    // The same certificate with a reach of 10 days gives no warning, so the limit passed in is
    // what decides.
    EXPECT_TRUE(NacionalGateway::CertificateWarnings(credentials, {kReg}, 10).isEmpty());

    // The start reads them from the settings: only the registrations of the national standard.
    const QString base = dir.path();
    // Plays the settings: it answers the two keys this test needs and gives the caller's fallback
    // for the rest.
    const auto value = [&](const QString &key, const QVariant &fallback) -> QVariant {
        if (key == u"gateway/secretsfile")
            return secrets;
        if (key == u"gatewaykind/1111111")
            return QStringLiteral("nacional");
        return fallback;
    };
    const QStringList start = GatewayStartWarnings(value, {QStringLiteral("1111111")}, base);
    ASSERT_EQ(start.size(), 1) << start.join('\n').toStdString();
    EXPECT_TRUE(start[0].contains(QStringLiteral("1111111")));
}

} // namespace

namespace {

// The e-mail's and GetPdfNFSe's PDF of a national registration: the DANFSe kept or
// fetched; our own only when neither can be had.
TEST_F(NacionalGatewayTest, TheEmailAttachesTheDanfseAndOursOnlyWhenItCannotBeHad)
{
    ScriptedHttp service(Issuing());
    Gateway(service.Base()).IssueRps(FixtureRps()); // keeps NFS-e 77 with its DANFSe
    // Makes a settings reader for a given ADN base, so the service can be up or down from one
    // dispatch to the next. The inner lambda copies the base, as it outlives this call.
    const auto value = [&](const QString &base) {
        return [this, base](const QString &key, const QVariant &fallback) -> QVariant {
            if (key == u"gateway/secretsfile")
                return secrets;
            if (key == u"gatewaykind/1234567")
                return QStringLiteral("nacional");
            if (key == u"gateway/nacionalhomologationurl")
                return base + QStringLiteral("/SefinNacional");
            if (key == u"gateway/nacionaladnhomologationurl")
                return base;
            return fallback;
        };
    };
    MailSettings mail;
    mail.fromAddress = QStringLiteral("nfse@example.com.br");
    mail.outbox = dir.filePath(QStringLiteral("outbox"));
    OutboxTransport outbox(mail.outbox);
    // Branch 0001 and entry 1: the NOTAFISCAL row of SetUp, which holds NFS-e 77.
    const InvoiceKey key{QStringLiteral("0001"), QStringLiteral("1")};
    QString fileName;
    {
        EmailDispatch dispatch(db.Db(), outbox, mail,
                               MakeDocumentSource(value(service.Base()), db.Connection(), dir.path(), QStringLiteral("docs1")));
        EXPECT_EQ(dispatch.Pdf(key, fileName), QByteArray("%PDF-1.4 DANFSe de teste"));
        EXPECT_EQ(fileName, QStringLiteral("NFSe-77.pdf"));
    }
    // Not kept and the ADN host down: ours, marked as standing in for it.
    db.Run(QStringLiteral("UPDATE NFSENACIONAL SET DSPDF = NULL"));
    const ClosedPort closed;
    const QString down = QStringLiteral("http://127.0.0.1:%1").arg(closed.Port());
    EmailDispatch dispatch(db.Db(), outbox, mail, MakeDocumentSource(value(down), db.Connection(), dir.path(),
                                                                     QStringLiteral("docs2")));
    const QByteArray ours = dispatch.Pdf(key, fileName);
    EXPECT_TRUE(ours.startsWith("%PDF-"));
    // The scripted DANFSe contains this text, so its absence shows that the PDF is our own.
    EXPECT_FALSE(ours.contains("DANFSe de teste"));
    // Back up: fetched on demand and kept.
    EmailDispatch again(db.Db(), outbox, mail, MakeDocumentSource(value(service.Base()), db.Connection(), dir.path(),
                                                                  QStringLiteral("docs3")));
    EXPECT_EQ(again.Pdf(key, fileName), QByteArray("%PDF-1.4 DANFSe de teste"));
    // The fallback above must not have been the last word: after a successful fetch the column is
    // filled again.
    QSqlQuery kept(db.Db());
    ASSERT_TRUE(kept.exec(QStringLiteral("SELECT DSPDF FROM NFSENACIONAL")) && kept.next());
    EXPECT_TRUE(kept.value(0).toByteArray().startsWith("%PDF"));
}

} // namespace

namespace {

// Over HTTPS the registration's A1 certificate is the client's: a server that asks for
// one issued by the providers' authority gets it; one from another authority is turned
// away in the handshake. The call runs on a thread of its own while this one serves.
TEST_F(NacionalGatewayTest, MutualTlsPresentsTheRegistrationsCertificate)
{
    // Two separate authorities are at work: this set holds the server's certificate and the one
    // that the client trusts, while the providers' set holds the client certificates and the
    // authority that the server accepts.
    const TestCertificates &tls = Certificates();
    ASSERT_TRUE(tls.ok) << tls.error.toStdString();
    const ProviderCertificatesSet &certs = ProviderCertificates();
    StandInHttpSettings settings;
    settings.certificateChain = QSslCertificate::fromPath(tls.server);
    settings.privateKey = QSslKey(ReadFile(tls.key), QSsl::Ec);
    settings.clientAuthorities = QSslCertificate::fromPath(certs.ca);
    QByteArray presented;
    const ScriptedHttp::Responder issuing = Issuing();
    StandInHttpServer server(settings, [&](const StandInRequest &request) {
        // Filled when a request reaches the handler, so an empty value later shows that none did.
        presented = request.clientCertificate.subjectInfo(QSslCertificate::CommonName).join(u' ').toUtf8();
        // Rebuilds the raw request, so the responder of the plain HTTP tests can serve here too.
        // It looks at the request line and the body, hence no headers between them.
        QByteArray raw = request.method + ' ' + request.path + " HTTP/1.1\r\n\r\n" + request.body;
        const QByteArray http = issuing(raw);
        StandInReply reply;
        // Takes the reply apart again: "HTTP/1.1 " is 9 characters long, and the three after it
        // are the status.
        reply.status = http.mid(9, 3).toInt();
        reply.contentType = "application/json";
        reply.body = http.mid(http.indexOf("\r\n\r\n") + 4);
        return reply;
    });
    QString error;
    ASSERT_TRUE(server.Listen(error)) << error.toStdString();
    // The client compares the host in the address with the server's certificate, so the name is
    // used in place of the number.
    const QString base = server.BaseUrl().replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));

    const auto issue = [&](const QString &p12) {
        Secrets(p12, certs.Passphrase());
        NacionalSettings s;
        s.homologationUrl = base + QStringLiteral("/SefinNacional");
        s.adnHomologationUrl = base;
        // Lets the client trust the test server; without it the handshake would fail on the
        // server's certificate before the client's is judged.
        s.caFile = tls.ca;
        s.connectSeconds = 5;
        s.answerSeconds = 10;
        NacionalGateway gateway(db.Connection(), s, LondrinaCredentials::Load(secrets),
                                QStringLiteral("mtls%1").arg(++s_gateways));
        QString outcome;
        std::unique_ptr<QThread> call(QThread::create([&] {
            try {
                outcome = gateway.IssueRps(FixtureRps()).accepted ? QStringLiteral("aceita") : QStringLiteral("rejeitada");
            } catch (const EGatewayNotSent &e) {
                outcome = QStringLiteral("não enviada: ") + QString::fromUtf8(e.what());
            } catch (const EGatewayUnavailable &e) {
                outcome = QStringLiteral("em dúvida: ") + QString::fromUtf8(e.what());
            }
            // Connections belong to the thread that opened them, so this thread gives up its own
            // before it ends; TearDown runs on the main thread and doesn't reach them.
            ReleaseThreadConnections();
        }));
        QEventLoop loop;
        // Connected before the start, so the signal can't be missed. Should the call end before
        // exec() runs, the quit is queued to this thread and arrives once the loop turns.
        QObject::connect(call.get(), &QThread::finished, &loop, &QEventLoop::quit);
        call->start();
        loop.exec();
        // Read after the loop has ended, when the other thread's function is over and no longer
        // writes to it.
        return outcome;
    };
    EXPECT_EQ(issue(certs.provider.p12), QStringLiteral("aceita"));
    EXPECT_TRUE(presented.contains(kCnpj.toLatin1())) << presented.toStdString();
    // Emptied so that the last check speaks of the second call alone.
    presented.clear();
    const QString refused = issue(certs.otherCa.p12);
    EXPECT_TRUE(refused.startsWith(QStringLiteral("não enviada")) || refused.startsWith(QStringLiteral("em dúvida")))
        << refused.toStdString();
    // Under TLS 1.3 the refusal comes after the client's last handshake message, when
    // its request may be on the wire: a doubt, never a second NFS-e. The handler never
    // saw it.
    EXPECT_TRUE(presented.isEmpty());
}

} // namespace

namespace {

// A registration's certificate: the secrets file's (a relative file from its folder),
// the environment's over it, nothing for a registration without one.
TEST(NacionalCredentialsTest, TheEnvironmentWinsOverTheSecretsFile)
{
    QTemporaryDir dir;
    const QString secrets = dir.filePath(QStringLiteral("senhas.ini"));
    {
        // The block ends the settings object and with it writes the file, before the permissions
        // are set and Load reads it.
        QSettings ini(secrets, QSettings::IniFormat);
        // A bare file name, which must be resolved against the folder of the secrets file and not
        // the working directory.
        ini.setValue(QStringLiteral("1234567/certificado"), QStringLiteral("empresa.pfx"));
        ini.setValue(QStringLiteral("1234567/senhacertificado"), QStringLiteral("frase do arquivo"));
        // A login password alone is no certificate, so this registration must yield none.
        ini.setValue(QStringLiteral("7654321/senha"), QStringLiteral("so-login"));
    }
    QFile::setPermissions(secrets, QFile::ReadOwner | QFile::WriteOwner);
    const LondrinaCredentials credentials = LondrinaCredentials::Load(secrets);
    const std::optional<CertificateCredential> fromFile = credentials.CertificateFor(QStringLiteral("1234567"));
    ASSERT_TRUE(fromFile.has_value());
    EXPECT_EQ(fromFile->file, dir.filePath(QStringLiteral("empresa.pfx")));
    EXPECT_EQ(fromFile->passphrase, QByteArray("frase do arquivo"));
    EXPECT_FALSE(credentials.CertificateFor(QStringLiteral("7654321")).has_value());

    // Set after Load and still expected to win, so CertificateFor looks at the environment at the
    // time of the call and not when the file is loaded.
    qputenv("NFSE_NACIONAL_CERTIFICADO_1234567", "/srv/nfse/outro.p12");
    qputenv("NFSE_NACIONAL_SENHA_1234567", " com espaço ");
    const std::optional<CertificateCredential> fromEnv = credentials.CertificateFor(QStringLiteral("1234567"));
    // Removed before the assertions, which may leave the test early. The variables hold for the
    // whole process, and the gateway tests use the same registration with its certificate from the
    // file or with none.
    qunsetenv("NFSE_NACIONAL_CERTIFICADO_1234567");
    qunsetenv("NFSE_NACIONAL_SENHA_1234567");
    ASSERT_TRUE(fromEnv.has_value());
    EXPECT_EQ(fromEnv->file, QStringLiteral("/srv/nfse/outro.p12"));
    EXPECT_EQ(fromEnv->passphrase, QByteArray(" com espaço ")); // taken as it stands
}

} // namespace
