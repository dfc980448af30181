// The stand-in nfse-nacional over real HTTPS with mutual TLS (libcurl as the client):
// who may connect, what a signed DPS becomes, what each broken one is refused with,
// the look-up by DPS identifier, cancellation and the DANFSe, and the faults that
// leave a client in doubt.
#include "platform/nacional/DpsId.h"
#include "platform/nacional/Framing.h"
#include "platform/nacional/Schemas.h"
#include "platform/nacional/ServiceCodes.h"
#include "platform/nacional/XmlSignature.h"
#include "tests/nacional/NacionalFixtures.h"
#include "tests/support/NacionalProcess.h"
#include "tests/tls/TlsCertificates.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <curl/curl.h>
#include <gtest/gtest.h>

using namespace nfse::nacional;

namespace {

struct Http {
    CURLcode curl = CURLE_OK;
    long status = 0;
    QByteArray body;
    QByteArray contentType;
    // A body that is not a JSON object, such as a PDF or an empty HEAD reply, gives an empty
    // object. Reads on it then yield empty strings, so an expectation fails with a plain mismatch.
    QJsonObject Json() const { return QJsonDocument::fromJson(body).object(); }
    // Reads the first entry of the error list and ignores later ones. Without a list, or with an
    // empty one, the result is an empty string.
    QString FirstCode() const
    {
        return Json().value(QLatin1String(api::kErrors)).toArray().first().toObject().value(QLatin1String(api::kCode)).toString();
    }
    QString FirstText() const
    {
        return Json().value(QLatin1String(api::kErrors)).toArray().first().toObject().value(QLatin1String(api::kDescription)).toString();
    }
};

// libcurl may deliver one body in several pieces, hence the append. The pieces are not
// null-terminated, so the length is size * count, and returning any other number makes libcurl
// abort the transfer with a write error.
size_t Collect(char *data, size_t size, size_t count, void *out)
{
    static_cast<QByteArray *>(out)->append(data, qsizetype(size * count));
    return size * count;
}

// The client's certificate and key (PEM); both empty: none.
struct Client {
    // File paths, not PEM text: they go to CURLOPT_SSLCERT and CURLOPT_SSLKEY, which take file
    // names.
    QString certificate;
    QString key;
};

Client Provider() { return {ProviderCertificates().provider.certificate, ProviderCertificates().provider.key}; }

// Blocks until the exchange ends or the timeout runs out. HEAD and POST are set up explicitly;
// another method name falls through to libcurl's default, GET. Without a client argument the
// provider's certificate is presented.
Http Call(const QByteArray &method, const QString &url, const QByteArray &body = {}, const Client &client = Provider(),
          long timeoutMs = 20000)
{
    Http out;
    CURL *curl = curl_easy_init();
    const QByteArray u = url.toUtf8(), ca = Certificates().ca.toUtf8(), cert = client.certificate.toUtf8(),
                     key = client.key.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, u.constData());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    // An empty certificate leaves both options unset, so the client offers nothing in the
    // handshake. The case without a certificate depends on this.
    if (!cert.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_SSLCERT, cert.constData());
        curl_easy_setopt(curl, CURLOPT_SSLKEY, key.constData());
    }
    // The limit covers the whole transfer, connection and handshake included. When it runs out the
    // result is CURLE_OPERATION_TIMEDOUT, which the late-reply test expects.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (method == "HEAD") {
        // The L suffix matters: curl_easy_setopt is variadic and reads a long here. NOBODY also
        // keeps libcurl from waiting for a body that a HEAD reply does not carry.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        // libcurl keeps this pointer without copying the bytes, so body has to stay alive until
        // curl_easy_perform returns. The explicit size below spares it from measuring the data as
        // a C string.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    }
    // The code is stored and not asserted, because several tests expect the connection to fail.
    out.curl = curl_easy_perform(curl);
    // Stays 0 when no HTTP response arrived, which is how the tests recognise a refused handshake
    // or a dropped reply.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    char *type = nullptr;
    // The string belongs to the curl handle, so it is copied into out before the cleanup below. It
    // is null when the reply had no Content-Type.
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        out.contentType = type;
    // The handle refers to this list during the transfer, so it can be freed only after
    // curl_easy_perform.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return out;
}

QString Today(const char *format)
{
    // Uses a fixed offset of three hours behind UTC, whatever the machine's time zone. At 01:30
    // UTC on the 15th this gives 22:30 on the 14th, which agrees with the "-03:00" the callers
    // append.
    return QDateTime::currentDateTimeUtc().toOffsetFromUtc(-3 * 3600).toString(QLatin1String(format));
}

// The golden DPS of number `number`, dated now, with `edit` applied, signed by `signer`.
QByteArray Dps(qint64 number, const std::function<void(QByteArray &)> &edit = {},
               const Credential &signer = nfse_test::ProviderCredential())
{
    // The fixture is changed by plain text replacement, and a replacement whose text is not found
    // does nothing, without an error. The literals below must therefore stay equal to those in
    // dps-valida.xml.
    QByteArray xml = nfse_test::NacionalFixture(QStringLiteral("dps-valida.xml"));
    // The Id is built from the municipality, the provider's CNPJ, the series and the number, and
    // must agree with the fields inside the document. IdOf passes the same values.
    const QByteArray id = DpsId(QStringLiteral("4113700"), ProviderCertificatesSet::Cnpj(), QStringLiteral("1"), number).toLatin1();
    xml.replace(nfse_test::kGoldenDpsId, id);
    xml.replace("<nDPS>123</nDPS>", "<nDPS>" + QByteArray::number(number) + "</nDPS>");
    xml.replace("2026-12-15T10:30:00-03:00", Today("yyyy-MM-ddTHH:mm:ss").toLatin1() + "-03:00");
    xml.replace("<dCompet>2026-12-15</dCompet>", "<dCompet>" + Today("yyyy-MM-dd").toLatin1() + "</dCompet>");
    // The edit comes before the signature, so the signature covers the altered content. A refusal
    // is then about the edited field and not about a broken digest.
    if (edit)
        edit(xml);
    // The Id is read back from the XML because edit may have changed it, as asBranch does. The 4
    // skips the characters Id=" and the value runs up to the next quote; the signature must refer
    // to exactly that value.
    const qsizetype at = xml.indexOf("Id=\"") + 4;
    return SignEnveloped(xml, xml.mid(at, xml.indexOf('"', at) - at), signer);
}

QByteArray Framed(const char *field, const QByteArray &xml)
{
    // The XML is compressed, turned into Base64 and stored under the given field. Base64 is plain
    // ASCII, so fromLatin1 loses nothing.
    return QJsonDocument(QJsonObject{{QLatin1String(field), QString::fromLatin1(GzipBase64(xml))}}).toJson();
}

QString IdOf(qint64 number)
{
    // Must take the same municipality, CNPJ and series as Dps, otherwise the look-ups would ask
    // for a document that was not sent.
    return DpsId(QStringLiteral("4113700"), ProviderCertificatesSet::Cnpj(), QStringLiteral("1"), number);
}

// The signer and the declared author are separate arguments, because a branch's cancellation names
// the branch while the head office's certificate signs it.
QByteArray Cancellation(const QString &key, const Credential &signer = nfse_test::ProviderCredential(),
                        const QString &author = ProviderCertificatesSet::Cnpj())
{
    // Joins the key with the 101101 that also names the event element and appears in the look-up
    // path. The same string is the Id attribute and the signature's reference, so both come from
    // this one variable.
    const QByteArray id = "PRE" + key.toLatin1() + "101101001";
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><pedRegEvento xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.00\">"
        "<infPedReg Id=\"" + id + "\"><tpAmb>2</tpAmb><verAplic>teste</verAplic><dhEvento>" +
        Today("yyyy-MM-ddTHH:mm:ss").toLatin1() + "-03:00</dhEvento><CNPJAutor>" + author.toLatin1() +
        "</CNPJAutor><chNFSe>" + key.toLatin1() + "</chNFSe><nPedRegEvento>1</nPedRegEvento><e101101>"
        "<xDesc>Cancelamento de NFS-e</xDesc><cMotivo>1</cMotivo><xMotivo>Erro na emissão: valor digitado errado</xMotivo>"
        "</e101101></infPedReg></pedRegEvento>";
    return SignEnveloped(xml, id, signer);
}

class NacionalStandIn : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running. The certificates are checked first
    // because both the process and the client depend on them.
    void SetUp() override
    {
        ASSERT_TRUE(Certificates().ok) << Certificates().error.toStdString();
        ASSERT_TRUE(ProviderCertificates().ok) << ProviderCertificates().error.toStdString();
        process = std::make_unique<nfse_test::NacionalProcess>(nfse_test::NacionalTestOptions());
        ASSERT_TRUE(process->Start()) << process->Output().toStdString();
    }
    QString Sefin(const QString &path) const { return process->Url() + path; }
    // Frames and posts with the provider's client certificate. Whoever signed the DPS, the TLS
    // client stays the provider, so signer refusals come from the document and not from the
    // connection.
    Http Issue(const QByteArray &dps) { return Call("POST", Sefin(QStringLiteral("/nfse")), Framed(api::kDpsXml, dps)); }
    // Belongs to the fixture object, which GoogleTest creates anew for each test. Tests that need
    // other options stop it, change Options() and start it again.
    std::unique_ptr<nfse_test::NacionalProcess> process;
};

} // namespace

TEST_F(NacionalStandIn, OnlyAValidClientCertificateOfTheTrustedAuthorityConnects)
{
    const ProviderCertificatesSet &c = ProviderCertificates();
    // Number 1 is not issued here, so a client that gets through TLS receives a 404. That answer
    // is the proof that the connection was accepted.
    const QString url = Sefin(QStringLiteral("/dps/") + IdOf(1));
    struct Case {
        const char *name;
        Client client;
    };
    // The empty Client stands for presenting no certificate; the other two present one that is
    // signed by a different authority or is out of date.
    const Case refused[] = {
        {"sem certificado", {}},
        {"de outra AC", {c.otherCa.certificate, c.otherCa.key}},
        {"vencido", {c.expired.certificate, c.expired.key}},
    };
    for (const Case &k : refused) {
        const Http r = Call("HEAD", url, {}, k.client);
        // With TLS 1.3 a client may learn of the refusal only when it first reads, so the test
        // asks for some libcurl error and not for a particular one.
        EXPECT_NE(r.curl, CURLE_OK) << k.name;
        EXPECT_EQ(r.status, 0) << k.name << ": the handshake must refuse it, no HTTP answer";
    }
    const Http ok = Call("HEAD", url);
    EXPECT_EQ(ok.curl, CURLE_OK) << curl_easy_strerror(ok.curl);
    EXPECT_EQ(ok.status, 404);
}

TEST_F(NacionalStandIn, SignedDpsBecomesOneSignedNfseFoundByItsDpsIdAndKey)
{
    const QString id = IdOf(101);
    // HEAD answers with the status alone; the GET after it also carries the error code.
    EXPECT_EQ(Call("HEAD", Sefin(QStringLiteral("/dps/") + id)).status, 404);
    const Http before = Call("GET", Sefin(QStringLiteral("/dps/") + id));
    EXPECT_EQ(before.status, 404);
    EXPECT_EQ(before.FirstCode(), QLatin1String(api::kErrNotFound));

    const Http issued = Issue(Dps(101));
    // Fatal, because the rest of the test works with the key from this reply.
    ASSERT_EQ(issued.status, 201) << issued.body.toStdString();
    const QJsonObject reply = issued.Json();
    const QString key = reply.value(QLatin1String(api::kAccessKey)).toString();
    EXPECT_TRUE(IsAccessKey(key)) << key.toStdString();
    // The prefix is 7 digits of municipality, two single digits and 14 of CNPJ, 23 characters in
    // all. The invoice number therefore starts at index 23, which the last check of this test
    // uses.
    EXPECT_TRUE(key.startsWith(QStringLiteral("4113700") + u'2' + u'2' + ProviderCertificatesSet::Cnpj()));
    EXPECT_EQ(reply.value(QLatin1String(api::kDpsId)).toString(), id);
    EXPECT_EQ(reply.value(QLatin1String(api::kEnvironment)).toInt(), 2);
    EXPECT_FALSE(reply.value(QLatin1String(api::kAppVersion)).toString().isEmpty());
    EXPECT_TRUE(QDateTime::fromString(reply.value(QLatin1String(api::kProcessedAt)).toString(), Qt::ISODate).isValid());
    EXPECT_TRUE(reply.value(QLatin1String(api::kWarnings)).isArray());

    const QByteArray nfse = FromGzipBase64(reply.value(QLatin1String(api::kNfseXml)).toString().toLatin1());
    // Validate returns the list of problems, so an empty list means the document fits the schema.
    EXPECT_EQ(XsdValidator{QLatin1String(kNfseSchema)}.Validate(nfse), QStringList());
    const Verification signature = VerifyEnveloped(nfse);
    EXPECT_TRUE(signature.valid) << signature.why.toStdString();
    EXPECT_EQ(signature.referenceId, "NFS" + key.toLatin1());
    EXPECT_EQ(CnpjOfCertificate(signature.signerCertificateDer), ProviderCertificates().standIn.cnpj);
    EXPECT_TRUE(nfse.contains("SEM VALOR FISCAL"));
    EXPECT_TRUE(nfse.contains("<ambGer>2</ambGer>"));
    EXPECT_TRUE(nfse.contains("<tpAmb>2</tpAmb>"));

    EXPECT_EQ(Call("HEAD", Sefin(QStringLiteral("/dps/") + id)).status, 200);
    const Http after = Call("GET", Sefin(QStringLiteral("/dps/") + id));
    // From the DPS identifier alone a client gets back the same access key; this is the route the
    // lost-reply test relies on.
    ASSERT_EQ(after.status, 200) << after.body.toStdString();
    EXPECT_EQ(after.Json().value(QLatin1String(api::kAccessKey)).toString(), key);
    const Http byKey = Call("GET", Sefin(QStringLiteral("/nfse/") + key));
    ASSERT_EQ(byKey.status, 200);
    // Compares the whole XML, so the look-up has to return the document as it was issued,
    // signature included.
    EXPECT_EQ(FromGzipBase64(byKey.Json().value(QLatin1String(api::kNfseXml)).toString().toLatin1()), nfse);

    // The same DPS again, even signed anew: the earlier NFS-e's error, never a second one.
    const Http again = Issue(Dps(101));
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.FirstCode(), QLatin1String(api::kErrDpsDuplicate));
    // The refusal names the earlier access key, so a client that sent twice can find its invoice
    // from the error.
    EXPECT_TRUE(again.FirstText().contains(key));
    EXPECT_EQ(Call("GET", Sefin(QStringLiteral("/dps/") + id)).Json().value(QLatin1String(api::kAccessKey)).toString(), key);
    // The next DPS gets the next number; a byte-order mark before it changes nothing.
    const Http next = Issue("\xEF\xBB\xBF" + Dps(102));
    ASSERT_EQ(next.status, 201);
    // Takes the 13 digits at indexes 23 to 35. The value is 2 although this was the third POST:
    // the refused duplicate used up no number.
    EXPECT_EQ(next.Json().value(QLatin1String(api::kAccessKey)).toString().mid(23, 13), QStringLiteral("0000000000002"));
}

TEST_F(NacionalStandIn, EachBrokenRequestIsRefusedWithItsCode)
{
    const ProviderCertificatesSet &c = ProviderCertificates();
    const Credential other = LoadPkcs12(c.otherCnpj.p12, ProviderCertificatesSet::Passphrase().toUtf8());
    const Credential foreign = LoadPkcs12(c.otherCa.p12, ProviderCertificatesSet::Passphrase().toUtf8());
    const Credential unregistered = LoadPkcs12(c.standIn.p12, ProviderCertificatesSet::Passphrase().toUtf8());
    const auto asUnregistered = [&](QByteArray &x) { // a trusted signer the register does not have
        // The CNPJ and the Id change together. With only one of them replaced, the refusal would
        // concern the Id and not the register. The number 211 is fixed here and must match the Dps
        // call that uses this edit.
        x.replace("<CNPJ>" + ProviderCertificatesSet::Cnpj().toLatin1() + "</CNPJ>", "<CNPJ>" + c.standIn.cnpj.toLatin1() + "</CNPJ>");
        x.replace(IdOf(211).toLatin1(), DpsId(QStringLiteral("4113700"), c.standIn.cnpj, QStringLiteral("1"), 211).toLatin1());
    };
    // Written with the same -03:00 offset as the other dates, so the DPS lies one full day ahead.
    const QByteArray tomorrow = QDateTime::currentDateTimeUtc().addDays(1).toOffsetFromUtc(-3 * 3600)
                                    .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "-03:00";
    // Changed after signing, unlike the edits passed to Dps: the value grows from 1500.50 to
    // 15000.50 while the signature still covers the old text.
    QByteArray tampered = Dps(201);
    tampered.replace("<vServ>1500.50</vServ>", "<vServ>15000.50</vServ>");
    // Sends the body as given, for cases where the JSON or its packing is itself broken. Issue
    // would frame it properly.
    const auto post = [&](const QByteArray &body) { return Call("POST", Sefin(QStringLiteral("/nfse")), body); };
    struct Case {
        const char *name;
        Http reply;
        const char *code;
    };
    // The requests are sent while this array is being initialised, in the order written, so the
    // loop below only examines replies already received. The unsigned case posts the fixture as
    // stored, with its own Id and dates.
    const Case cases[] = {
        {"não JSON", post("<DPS/>"), api::kErrFraming},
        {"sem o campo", post("{\"outro\":\"x\"}"), api::kErrFraming},
        {"não Base64", post("{\"dpsXmlGZipB64\":\"@@@ não é base64\"}"), api::kErrFraming},
        {"Base64 sem GZip", post(QJsonDocument(QJsonObject{{QStringLiteral("dpsXmlGZipB64"), QString::fromLatin1(Dps(202).toBase64())}}).toJson()),
         api::kErrFraming},
        {"GZip de algo que não é XML", post(Framed(api::kDpsXml, "isto não é XML <")), api::kErrStructure},
        {"XML em ISO-8859-1", post(Framed(api::kDpsXml, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><DPS/>")), api::kErrStructure},
        {"fora do XSD", Issue(Dps(203, [](QByteArray &x) { x.replace("<cLocEmi>4113700</cLocEmi>", "<cLocEmi>41137</cLocEmi>"); })),
         api::kErrSchema},
        {"assinatura adulterada", Issue(tampered), api::kErrSignature},
        {"sem assinatura", Issue(nfse_test::NacionalFixture(QStringLiteral("dps-valida.xml"))), api::kErrSignature},
        {"assinada por outra empresa", Issue(Dps(204, {}, other)), api::kErrSignerCnpj},
        {"assinada com certificado de outra AC", Issue(Dps(205, {}, foreign)), api::kErrSignerCertificate},
        {"produção", Issue(Dps(206, [](QByteArray &x) { x.replace("<tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>"); })), api::kErrEnvironment},
        {"Id de outra DPS", Issue(Dps(207, [](QByteArray &x) { x.replace("<nDPS>207</nDPS>", "<nDPS>208</nDPS>"); })), api::kErrDpsId},
        {"tomador com CNPJ errado", Issue(Dps(209, [](QByteArray &x) { x.replace("<CNPJ>98765432000198</CNPJ>", "<CNPJ>98765432000199</CNPJ>"); })),
         api::kErrClientTaxId},
        {"valor zero", Issue(Dps(210, [](QByteArray &x) { x.replace("<vServ>1500.50</vServ>", "<vServ>0.00</vServ>"); })), api::kErrValue},
        {"prestador fora do cadastro", Issue(Dps(211, asUnregistered, unregistered)), api::kErrProviderUnknown},
        {"emitida amanhã", Issue(Dps(212, [&](QByteArray &x) {
             // The 7 is the length of the opening tag, so the text up to the closing tag is
             // replaced whatever time Dps had put there. Dps signs afterwards.
             const qsizetype at = x.indexOf("<dhEmi>") + 7;
             x.replace(at, x.indexOf("</dhEmi>") - at, tomorrow);
         })), api::kErrIssueDate},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(k.reply.status, 400) << k.name << ": " << k.reply.body.toStdString();
        EXPECT_EQ(k.reply.FirstCode(), QLatin1String(k.code)) << k.name << ": " << k.reply.body.toStdString();
        EXPECT_FALSE(k.reply.FirstText().isEmpty()) << k.name;
        EXPECT_EQ(k.reply.Json().value(QLatin1String(api::kEnvironment)).toInt(), 2) << k.name;
    }
    // None of them left an NFS-e behind.
    for (const qint64 n : {201, 203, 204, 205, 206, 209, 210, 212})
        EXPECT_EQ(Call("HEAD", Sefin(QStringLiteral("/dps/") + IdOf(n))).status, 404) << n;
    // Three different answers: a malformed identifier is 400, an unknown path 404, and a known
    // path with the wrong method 405.
    EXPECT_EQ(Call("GET", Sefin(QStringLiteral("/dps/nao-e-um-id"))).status, 400);
    EXPECT_EQ(Call("GET", Sefin(QStringLiteral("/outra-coisa"))).status, 404);
    EXPECT_EQ(Call("GET", Sefin(QStringLiteral("/nfse"))).status, 405);
}

TEST_F(NacionalStandIn, CancellationIsRegisteredOnceAndTheDanfseSaysNoFiscalValue)
{
    const Http issued = Issue(Dps(301));
    ASSERT_EQ(issued.status, 201) << issued.body.toStdString();
    const QString key = issued.Json().value(QLatin1String(api::kAccessKey)).toString();
    const QString events = Sefin(QStringLiteral("/nfse/%1/eventos").arg(key));

    const ProviderCertificatesSet &c = ProviderCertificates();
    const Credential other = LoadPkcs12(c.otherCnpj.p12, ProviderCertificatesSet::Passphrase().toUtf8());
    // The other company both signs and names itself as author, so the request is consistent in
    // itself and fails because the invoice is not that company's.
    const Http byOther = Call("POST", events, Framed(api::kEventRequestXml, Cancellation(key, other, ProviderCertificatesSet::OtherCnpj())));
    EXPECT_EQ(byOther.status, 400);
    EXPECT_EQ(byOther.FirstCode(), QLatin1String(api::kErrSignerCnpj));

    // The event look-up: nothing before the cancellation.
    const QString cancellation = Sefin(QStringLiteral("/nfse/%1/eventos/101101/1").arg(key));
    const Http none = Call("GET", cancellation);
    EXPECT_EQ(none.status, 404) << none.body.toStdString();
    EXPECT_EQ(none.FirstCode(), QLatin1String(api::kErrNotFound));

    const Http accepted = Call("POST", events, Framed(api::kEventRequestXml, Cancellation(key)));
    ASSERT_EQ(accepted.status, 201) << accepted.body.toStdString();
    const QByteArray event = FromGzipBase64(accepted.Json().value(QLatin1String(api::kEventXml)).toString().toLatin1());
    // Then the same signed event, framed as the registration answered it; no other event.
    const Http found = Call("GET", cancellation);
    ASSERT_EQ(found.status, 200) << found.body.toStdString();
    // The stored event comes back with the same bytes, not signed or dated again.
    EXPECT_EQ(FromGzipBase64(found.Json().value(QLatin1String(api::kEventXml)).toString().toLatin1()), event);
    EXPECT_EQ(found.Json().value(QLatin1String(api::kEnvironment)).toInt(), 2);
    // Another sequence number or another event type is merely not found, while a type that is not
    // a number makes the request malformed. Posting to the look-up path is a wrong method.
    EXPECT_EQ(Call("GET", Sefin(QStringLiteral("/nfse/%1/eventos/101101/2").arg(key))).status, 404);
    EXPECT_EQ(Call("GET", Sefin(QStringLiteral("/nfse/%1/eventos/105102/1").arg(key))).status, 404);
    EXPECT_EQ(Call("GET", Sefin(QStringLiteral("/nfse/%1/eventos/cancelamento/1").arg(key))).status, 400);
    EXPECT_EQ(Call("POST", cancellation, "{}").status, 405);
    EXPECT_EQ(XsdValidator{QLatin1String(kEventoSchema)}.Validate(event), QStringList());
    EXPECT_TRUE(VerifyEnveloped(event).valid) << VerifyEnveloped(event).why.toStdString();
    EXPECT_TRUE(event.contains("<cMotivo>1</cMotivo>"));

    // Built and signed anew, so the refusal rests on the invoice's state and not on a repeated
    // message.
    const Http second = Call("POST", events, Framed(api::kEventRequestXml, Cancellation(key)));
    EXPECT_EQ(second.status, 400);
    EXPECT_EQ(second.FirstCode(), QLatin1String(api::kErrAlreadyCancelled));

    QString unknownKey = key;
    // Changes one digit after the number part and keeps the length. A '1' becomes '2' and anything
    // else becomes '1', so the result differs from key in every case.
    unknownKey[40] = unknownKey[40] == u'1' ? u'2' : u'1';
    const Http unknown = Call("POST", Sefin(QStringLiteral("/nfse/%1/eventos").arg(unknownKey)),
                              Framed(api::kEventRequestXml, Cancellation(unknownKey)));
    // Path and body name the same unknown key here, so the answer is "not found". The next check
    // lets them disagree and gets the event-key error instead.
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.FirstCode(), QLatin1String(api::kErrNotFound));
    // An event for this key posted under another's path.
    EXPECT_EQ(Call("POST", events, Framed(api::kEventRequestXml, Cancellation(unknownKey))).FirstCode(),
              QLatin1String(api::kErrEventKey));

    // The DANFSe is served under AdnUrl, a different base address from the one Sefin builds on.
    const Http pdf = Call("GET", process->AdnUrl() + QStringLiteral("/danfse/") + key);
    // A failed reply could be a long document, so just its first 300 bytes are printed.
    ASSERT_EQ(pdf.status, 200) << pdf.body.left(300).toStdString();
    EXPECT_TRUE(pdf.contentType.startsWith("application/pdf"));
    ASSERT_TRUE(pdf.body.startsWith("%PDF-"));
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("danfse.pdf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf.body);
    // Closing writes the buffered bytes out before pdftotext opens the file.
    file.close();
    QProcess text;
    // Needs pdftotext on the PATH; the "-" sends the text to standard output. If the tool cannot
    // be started, waitForFinished returns false and the test fails there.
    text.start(QStringLiteral("pdftotext"), {file.fileName(), QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString words = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(words.contains(QStringLiteral("SEM VALOR FISCAL"))) << words.toStdString();
    // An invoice that was not issued has neither a DANFSe nor a cancellation event.
    EXPECT_EQ(Call("GET", process->AdnUrl() + QStringLiteral("/danfse/") + unknownKey).status, 404);
    EXPECT_EQ(Call("GET", Sefin(QStringLiteral("/nfse/%1/eventos/101101/1").arg(unknownKey))).status, 404);
}

TEST_F(NacionalStandIn, ABranchSignsWithItsHeadOfficesCertificateNeverWithAnotherCompanys)
{
    // A branch of the provider's company: same CNPJ root (11222333), its own register entry.
    const QString branch = QStringLiteral("11222333000262");
    // The register entry is added while the process is stopped, so the next start takes it in.
    process->Stop();
    process->Options().providers.append({branch, QStringLiteral("1234568"), QStringLiteral("EMPRESA PRESTADOR LTDA - FILIAL"), true});
    ASSERT_TRUE(process->Start()) << process->Output().toStdString();
    const QString id = DpsId(QStringLiteral("4113700"), branch, QStringLiteral("1"), 501);
    const auto asBranch = [&](QByteArray &x) {
        // The Id and the CNPJ both move to the branch, as in a real branch DPS. Dps then reads the
        // new Id back and signs with it.
        x.replace(IdOf(501).toLatin1(), id.toLatin1());
        x.replace("<CNPJ>" + ProviderCertificatesSet::Cnpj().toLatin1() + "</CNPJ>", "<CNPJ>" + branch.toLatin1() + "</CNPJ>");
    };
    const Credential other = LoadPkcs12(ProviderCertificates().otherCnpj.p12, ProviderCertificatesSet::Passphrase().toUtf8());
    // Refused first, so number 501 is still free for the head office's attempt below.
    const Http byOther = Issue(Dps(501, asBranch, other));
    EXPECT_EQ(byOther.status, 400);
    EXPECT_EQ(byOther.FirstCode(), QLatin1String(api::kErrSignerCnpj)) << byOther.body.toStdString();

    const Http byHeadOffice = Issue(Dps(501, asBranch)); // the head office's e-CNPJ
    ASSERT_EQ(byHeadOffice.status, 201) << byHeadOffice.body.toStdString();
    EXPECT_EQ(byHeadOffice.Json().value(QLatin1String(api::kDpsId)).toString(), id);
    // After the 7 digits of municipality and two single digits, indexes 9 to 22 hold the
    // provider's CNPJ. It must be the branch's, not that of the certificate that signed.
    const QString key = byHeadOffice.Json().value(QLatin1String(api::kAccessKey)).toString();
    // The NFS-e is the branch's; its cancellation too is signed with the head office's certificate.
    EXPECT_EQ(key.mid(9, 14), branch);
    const QString events = Sefin(QStringLiteral("/nfse/%1/eventos").arg(key));
    // The author is right and the signer wrong, so this shows that the certificate is compared
    // with the invoice and not merely with the declared author.
    EXPECT_EQ(Call("POST", events, Framed(api::kEventRequestXml, Cancellation(key, other, branch))).FirstCode(),
              QLatin1String(api::kErrSignerCnpj));
    const Http cancelled = Call("POST", events, Framed(api::kEventRequestXml, Cancellation(key, nfse_test::ProviderCredential(), branch)));
    EXPECT_EQ(cancelled.status, 201) << cancelled.body.toStdString();
}

TEST_F(NacionalStandIn, ALostOrLateReplyIsSettledByTheDpsLookUpAndSurvivesARestart)
{
    process->Stop();
    // The request is read and carried out, then the connection is dropped without an answer.
    process->Options().dropAfterRead = true;
    // Limits the fault to the issuing POST. The look-ups stay normal, or the test could not find
    // out what happened.
    process->Options().faultMatch = QStringLiteral("POST /SefinNacional/nfse");
    ASSERT_TRUE(process->Start()) << process->Output().toStdString();
    const Http lost = Issue(Dps(401));
    // From the client's side this looks the same as a request that did not arrive, which is why
    // only a look-up can settle it.
    EXPECT_NE(lost.curl, CURLE_OK);
    EXPECT_EQ(lost.status, 0);
    // The look-ups answer: the DPS did become an NFS-e.
    const Http found = Call("GET", Sefin(QStringLiteral("/dps/") + IdOf(401)));
    ASSERT_EQ(found.status, 200) << found.body.toStdString();
    const QString key = found.Json().value(QLatin1String(api::kAccessKey)).toString();

    process->Stop();
    process->Options().dropAfterRead = false;
    // The server waits 3 seconds and the client gives up after 1, so the timeout is certain.
    // faultMatch is still set from before.
    process->Options().delayMs = 3000;
    ASSERT_TRUE(process->Start()) << process->Output().toStdString();
    const Http late = Call("POST", Sefin(QStringLiteral("/nfse")), Framed(api::kDpsXml, Dps(402)), Provider(), 1000);
    EXPECT_EQ(late.curl, CURLE_OPERATION_TIMEDOUT);
    // Look-ups are not delayed (faultmatch), and the late DPS was carried out at once.
    EXPECT_EQ(Call("HEAD", Sefin(QStringLiteral("/dps/") + IdOf(402)), {}, Provider(), 1000).status, 200);
    // The earlier NFS-e survived the restart.
    EXPECT_EQ(Call("GET", Sefin(QStringLiteral("/dps/") + IdOf(401))).Json().value(QLatin1String(api::kAccessKey)).toString(), key);

    // Killed and started again: still there, and the DPS is still refused a second NFS-e.
    ASSERT_TRUE(process->Kill());
    // The faults are cleared so that the last request gets its reply and the error code can be
    // read.
    process->Options().delayMs = 0;
    process->Options().faultMatch.clear();
    ASSERT_TRUE(process->Start()) << process->Output().toStdString();
    // This DPS has a new time and a new signature but the same Id, so the refusal goes by the
    // identifier.
    EXPECT_EQ(Issue(Dps(401)).FirstCode(), QLatin1String(api::kErrDpsDuplicate));
}
