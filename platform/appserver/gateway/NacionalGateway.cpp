// The client of the national NFS-e standard's service; see NacionalGateway.h.
#include "platform/appserver/gateway/NacionalGateway.h"

#include "platform/appserver/gateway/HttpsCall.h"
#include "platform/appserver/gateway/WsEnvelope.h"
#include "platform/appserver/common/SqlUtil.h"

#include "platform/appserver/CallContext.h"
#include "contracts/CancelReason.h"
#include "platform/nacional/Certificate.h"
#include "platform/nacional/DpsId.h"
#include "platform/nacional/Framing.h"
#include "platform/nacional/Schemas.h"
#include "platform/nacional/ServiceCodes.h"
#include "platform/nacional/XmlSignature.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

namespace nac = nfse::nacional;

QString ServiceName() { return QStringLiteral("Serviço nacional de NFS-e"); }

// Ends a call whose result isn't known or can't be used, such as a server error or an unreadable
// reply. Being [[noreturn]], it lets callers such as Document() finish on a catch block without a
// return value.
[[noreturn]] void Unavailable(const QString &why) { ThrowUnavailable(ServiceName(), why); }
// Ends a call at a step where its request has not left: missing set-up, an unusable certificate, a
// failed signature, no record of the request. Keep it apart from Unavailable(), because after a
// POST has gone out the service may already have acted on it.
[[noreturn]] void NotSent(const QString &why) { ThrowNotSent(ServiceName(), why); }

// The current time cut to whole seconds, so the dates written to events and outcomes carry no
// milliseconds.
QDateTime Now() { return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch()); }

// The schema is loaded on the first call and then shared. Initialising a local static is
// thread-safe, and if the constructor throws, the next call tries again. That is why IssueRps
// makes this call inside a try.
const nac::XsdValidator &DpsSchema()
{
    static const nac::XsdValidator schema(QString::fromLatin1(nac::kDpsSchema));
    return schema;
}

// Loaded once on first use like DpsSchema(), but for the cancellation request that CancelNfse
// builds.
const nac::XsdValidator &EventSchema()
{
    static const nac::XsdValidator schema(QString::fromLatin1(nac::kPedRegEventoSchema));
    return schema;
}

// A member of the reply by name, ignoring case: the service's own documents spell
// some names in more than one way (idDps, idDPS; Codigo, codigo).
QJsonValue Member(const QJsonObject &object, const QString &name)
{
    // The exact spelling wins, so the slower scan runs just for replies that spell the name
    // differently.
    if (object.contains(name))
        return object.value(name);
    // Asked for "Codigo" in an object holding "codigo", the exact test fails and this loop finds
    // it. If several keys differ by case alone, the first in the object's order is taken.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    // A null value: toString() on it gives an empty string and toArray() an empty array, so
    // callers test for emptiness rather than for presence.
    return {};
}

QJsonObject ReplyObject(const QByteArray &body, long status)
{
    // The status serves just for the error text. A body that is empty, not JSON, or a JSON array
    // ends in Unavailable(), so callers go on with an object in hand.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        Unavailable(QStringLiteral("HTTP %1, resposta que não é um objeto JSON").arg(status));
    return doc.object();
}

// {Codigo, Descricao, Complemento} items of `erros` (errors) and `alertas` (warnings).
QList<GatewayMessage> Messages(const QJsonObject &reply)
{
    QList<GatewayMessage> messages;
    // Run once per list. A missing list, or one that isn't an array, adds nothing, so a reply
    // without either yields an empty result.
    const auto add = [&](const char *list, bool warning) {
        for (const QJsonValue &item : Member(reply, QString::fromLatin1(list)).toArray()) {
            const QJsonObject o = item.toObject();
            GatewayMessage m;
            m.code = Member(o, QLatin1String(nac::api::kCode)).toString().trimmed().left(100);
            m.text = Member(o, QLatin1String(nac::api::kDescription)).toString().trimmed();
            const QString more = Member(o, QStringLiteral("Complemento")).toString().trimmed();
            // The complement is joined to the text: "Valor inválido" with complement "campo X"
            // becomes "Valor inválido (campo X)".
            if (!more.isEmpty())
                m.text += QStringLiteral(" (%1)").arg(more);
            m.warning = warning;
            // An item without a code still gets one, E000 for an error and A000 for a warning, so
            // no message leaves here with an empty code.
            if (m.code.isEmpty())
                m.code = warning ? QStringLiteral("A000") : QStringLiteral("E000");
            messages << m;
        }
    };
    add(nac::api::kErrors, false);
    add(nac::api::kWarnings, true);
    return messages;
}

bool HasErrors(const QList<GatewayMessage> &messages)
{
    // Warnings alone do not count. IssueRps and CancelNfse rely on this to tell a real refusal
    // from a 400 or 422 that explains nothing.
    for (const GatewayMessage &m : messages)
        if (!m.warning)
            return true;
    return false;
}

// The XML of a reply's "...XmlGZipB64" member. Throws EGatewayUnavailable.
QByteArray Document(const QJsonObject &reply, const QString &name)
{
    const QString text = Member(reply, name).toString();
    if (text.isEmpty())
        Unavailable(QStringLiteral("resposta sem %1").arg(name));
    try {
        // Base64 is plain ASCII, so toLatin1() loses nothing. A failure to decode or unpack
        // becomes Unavailable(), naming the member that could not be read.
        return nac::FromGzipBase64(text.toLatin1());
    } catch (const std::exception &bad) {
        Unavailable(QStringLiteral("%1 ilegível: %2").arg(name, QString::fromUtf8(bad.what())));
    }
}

QByteArray Json(const char *name, const QByteArray &xml)
{
    // Builds the one-member request body {"name": "..."} whose value is the XML gzipped and then
    // put in base64, the reverse of what Document() undoes.
    QJsonObject o;
    o.insert(QString::fromLatin1(name), QString::fromLatin1(nac::GzipBase64(xml)));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

// What RegistrationOf gathers about one municipal registration before a call: where to send, and
// the provider data that goes into the DPS.
struct NacionalGateway::Registration {
    QString reg;
    QString url;         // the service's base URL
    QString adnUrl;      // the DANFSe's host
    QString environment; // IDAMBIENTENFSE of what it issues
    // Its environment is the raw flag from INSCRMUNIC, which goes into the documents sent. The
    // environment member above is worked out from the URL's host instead, so the two can differ.
    Nacional::DpsProvider provider;
};

// One loaded certificate in the m_signers cache. The path and modification time tell SignerFor
// whether the loaded credential still matches the file on disk.
struct NacionalGateway::Signer {
    QString file;
    QDateTime modified;
    nac::Credential credential;
};

// An HTTP answer whatever its status; each caller of Call() decides which statuses it accepts.
struct NacionalGateway::Reply {
    long status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Reads the settings over the defaults of NacionalSettings: each current value is passed as the
// fallback for its own key.
NacionalSettings NacionalSettings::FromSettings(const SettingValue &value, const QString &baseDir)
{
    NacionalSettings s;
    s.productionUrl = SettingUrl(value, QStringLiteral("gateway/nacionalproductionurl"), s.productionUrl);
    s.homologationUrl = SettingUrl(value, QStringLiteral("gateway/nacionalhomologationurl"), s.homologationUrl);
    s.adnProductionUrl = SettingUrl(value, QStringLiteral("gateway/nacionaladnproductionurl"), s.adnProductionUrl);
    s.adnHomologationUrl =
        SettingUrl(value, QStringLiteral("gateway/nacionaladnhomologationurl"), s.adnHomologationUrl);
    // Trailing slashes are cut from all four bases because paths are appended with their own
    // leading slash; otherwise a base ending in "/" would give "//nfse".
    for (QString *url : {&s.productionUrl, &s.homologationUrl, &s.adnProductionUrl, &s.adnHomologationUrl})
        while (url->endsWith(u'/'))
            url->chop(1);
    s.connectSeconds = SettingInt(value, QStringLiteral("gateway/connectseconds"), s.connectSeconds, 1, 300);
    s.answerSeconds = SettingInt(value, QStringLiteral("gateway/answerseconds"), s.answerSeconds, 1, 3600);
    // The CA file of this service comes first; the general gateway/cafile is used when that one is
    // empty.
    s.caFile = SettingPath(value, QStringLiteral("gateway/nacionalcafile"), baseDir, true);
    if (s.caFile.isEmpty())
        s.caFile = SettingPath(value, QStringLiteral("gateway/cafile"), baseDir, true);
    s.secretsFile = SettingPath(value, QStringLiteral("gateway/secretsfile"), baseDir, false);
    return s;
}

NacionalGateway::NacionalGateway(const QString &connection, NacionalSettings settings, LondrinaCredentials credentials,
                                 const QString &tag)
    : m_db(connection, tag), m_settings(std::move(settings)), m_credentials(std::move(credentials))
{
}

NacionalGateway::~NacionalGateway() = default;

QString NacionalGateway::EnvironmentOf(const QString &url)
{
    // The comparison uses the host alone, in lower case, so the path or port in the setting does
    // not matter. The production host gives "1", the homologation host "2" and any other host,
    // such as a test server, "4".
    const QString host = QUrl(url).host().toLower();
    if (host == QLatin1String(NacionalSettings::kProductionHost))
        return QStringLiteral("1");
    if (host == QLatin1String(NacionalSettings::kHomologationHost))
        return QStringLiteral("2");
    return QStringLiteral("4");
}

// Builds one warning line for each registration that has no certificate, an unreadable one, or one
// that has expired or will expire within `days`. A certificate valid for longer adds no line.
QStringList NacionalGateway::CertificateWarnings(const LondrinaCredentials &credentials, const QStringList &regs,
                                                 int days)
{
    QStringList lines;
    const QDateTime now = Now();
    for (const QString &reg : regs) {
        const std::optional<CertificateCredential> c = credentials.CertificateFor(reg);
        if (!c) {
            lines << QStringLiteral("inscrição municipal %1 (padrão nacional): nenhum certificado digital "
                                    "configurado.").arg(reg);
            continue;
        }
        // The try sits inside the loop, so one unreadable file becomes a line of its own and the
        // other registrations are still checked. The file is read afresh here, without the
        // m_signers cache.
        try {
            const nac::Credential credential = nac::LoadPkcs12(c->file, c->passphrase);
            // Expired is tested first, since an expired date is also earlier than now plus `days`.
            // With days = 30, a certificate ending in 12 days gets the second text with "(12
            // dia(s))"; one ending in 45 days gets none.
            if (credential.notAfter < now)
                lines << QStringLiteral("inscrição municipal %1: o certificado digital %2 venceu em %3; renove-o.")
                             .arg(reg, credential.subject, credential.notAfter.toString(QStringLiteral("dd/MM/yyyy")));
            else if (credential.notAfter < now.addDays(days))
                lines << QStringLiteral("inscrição municipal %1: o certificado digital %2 vence em %3 (%4 dia(s)); "
                                        "renove-o antes.")
                             .arg(reg, credential.subject, credential.notAfter.toString(QStringLiteral("dd/MM/yyyy")))
                             .arg(now.daysTo(credential.notAfter));
        } catch (const std::exception &failure) {
            lines << QStringLiteral("inscrição municipal %1: o certificado digital não pôde ser lido: %2")
                         .arg(reg, QString::fromUtf8(failure.what()));
        }
    }
    return lines;
}

NacionalGateway::Registration NacionalGateway::RegistrationOf(const QString &municipalReg,
                                                              const QString &rpsSeries) const
{
    // Fills the registration from the database, then picks the URLs by its environment flag. It
    // either returns with both URLs chosen or throws; the DPS series alone may be left empty,
    // which callers must check where they need it.
    Registration r;
    r.reg = municipalReg.trimmed();
    QString flag;
    try {
        QSqlDatabase db = m_db.Get();
        // The LEFT JOIN keeps a registration whose municipality isn't found, leaving cityIbge
        // empty. If several companies share the registration, the one with the lowest CDEMPRESA is
        // used.
        QSqlQuery row = Sql::Exec(db, QStringLiteral(
            "SELECT I.IDAMBTRABNFSE, I.IDOPSIMPNAC, I.IDREGAPTRIBSN, I.IDREGESPTRIB, M.CDMUNICIBGE "
            "FROM INSCRMUNIC I LEFT JOIN MUNICIPIO M ON M.CDPAIS = I.CDPAIS AND M.SGESTADO = I.SGESTADO "
            "AND M.CDMUNICIPIO = I.CDMUNICIPIO WHERE I.CDINSCMUNI = ? ORDER BY I.CDEMPRESA"), {r.reg});
        if (!Sql::Next(row))
            NotSent(QStringLiteral("a inscrição municipal %1 não está cadastrada (INSCRMUNIC).").arg(r.reg));
        flag = row.value(0).toString().trimmed();
        r.provider.simplesNacional = row.value(1).toString().trimmed();
        r.provider.simplesRegime = row.value(2).toString().trimmed();
        r.provider.specialRegime = row.value(3).toString().trimmed();
        r.provider.cityIbge = row.value(4).toString().trimmed();
        // Ends the first query before others run on the same connection.
        row.finish();
        const QString series = rpsSeries.trimmed();
        // CancelNfse and Danfse pass no series, because they work from an NFS-e already issued;
        // dpsSeries then stays empty.
        if (!series.isEmpty()) {
            QSqlQuery mapped = Sql::Exec(db, QStringLiteral("SELECT NRSERIEDPS FROM SERIEDPS WHERE CDINSCMUNI = ? "
                                                            "AND CDSERIERPS = ?"), {r.reg, series});
            // A row in SERIEDPS decides the DPS series. Without one, "7" may stand for itself,
            // while "A1", "0" and the six-digit "123456" may not and leave dpsSeries empty.
            if (Sql::Next(mapped)) {
                r.provider.dpsSeries = mapped.value(0).toString().trimmed();
            } else if (series.size() <= 5 && nac::AllDigits(series, series.size()) && series.toInt() > 0) {
                // A series of digits is its own, unless another series was given it.
                mapped.finish();
                // If series "A" is mapped to 7, an unmapped RPS series "7" must not use 7 as well:
                // RPS 10 of both would get the same DPS identifier.
                QSqlQuery taken = Sql::Exec(db, QStringLiteral("SELECT 1 FROM SERIEDPS WHERE CDINSCMUNI = ? AND "
                                                               "NRSERIEDPS = ?"), {r.reg, series});
                if (!Sql::Next(taken))
                    r.provider.dpsSeries = series;
            }
        }
    } catch (const EGatewayUnavailable &) {
        // Lets the gateway's own exception through with its text unchanged, instead of having the
        // handler below wrap it as a failed read.
        throw;
    } catch (const std::exception &failure) {
        NotSent(QStringLiteral("não foi possível ler a inscrição municipal %1: %2")
                    .arg(r.reg, QString::fromUtf8(failure.what())));
    }
    // The flag must be exactly "1" or "2". There is no default, so a registration without an
    // environment can't send to production by accident.
    if (flag == u"1") {
        r.url = m_settings.productionUrl;
        r.adnUrl = m_settings.adnProductionUrl;
    } else if (flag == u"2") {
        r.url = m_settings.homologationUrl;
        r.adnUrl = m_settings.adnHomologationUrl;
    } else {
        NotSent(QStringLiteral("a inscrição municipal %1 não tem ambiente de NFS-e definido (IDAMBTRABNFSE \"%2\": "
                               "use 1 para produção ou 2 para homologação).").arg(r.reg, flag.left(20)));
    }
    // The documents carry the flag, while the records and outcomes carry the environment of the
    // host. With flag "1" and a production URL set to some other host, provider.environment is "1"
    // and environment is "4".
    r.provider.environment = flag;
    r.environment = EnvironmentOf(r.url);
    return r;
}

std::shared_ptr<const NacionalGateway::Signer> NacionalGateway::SignerFor(const QString &municipalReg)
{
    const QString reg = municipalReg.trimmed();
    // Looked up on each call, so a missing certificate stops the operation before the cache is
    // touched.
    const std::optional<CertificateCredential> file = m_credentials.CertificateFor(reg);
    if (!file)
        NotSent(QStringLiteral("não há certificado digital configurado para a inscrição municipal %1 (certificado= "
                               "no arquivo de senhas do servidor de aplicação ou variável "
                               "NFSE_NACIONAL_CERTIFICADO_%1).").arg(reg));
    // The time is read before the file is loaded. If the file is replaced in between, the stored
    // time is the older one, so the next call sees a difference and loads again.
    const QDateTime modified = QFileInfo(file->file).lastModified();
    // Guards m_signers and is held through loading, so two threads asking for the same new
    // certificate don't both load it.
    QMutexLocker lock(&m_signersLock);
    // A reference to the map's own entry; operator[] creates an empty one for a registration seen
    // for the first time, which the null test below treats as not loaded.
    std::shared_ptr<Signer> &signer = m_signers[reg];
    if (!signer || signer->file != file->file || signer->modified != modified) {
        auto fresh = std::make_shared<Signer>();
        fresh->file = file->file;
        fresh->modified = modified;
        try {
            fresh->credential = nac::LoadPkcs12(file->file, file->passphrase);
        } catch (const std::exception &failure) {
            // Drops the empty or outdated entry so that a failed load leaves nothing behind. This
            // leaves `signer` dangling, which is harmless only because NotSent() throws at once.
            m_signers.remove(reg);
            NotSent(QStringLiteral("o certificado digital da inscrição municipal %1 não pôde ser usado: %2")
                        .arg(reg, QString::fromUtf8(failure.what())));
        }
        // Replaces the cached pointer, not the object. A call still running with the former Signer
        // keeps it alive through its own shared_ptr.
        signer = fresh;
    }
    const nac::Credential &c = signer->credential;
    const QDateTime now = Now();
    // Checked on each call and not just on loading, because a cached certificate can expire while
    // the server runs. An invalid date skips the check.
    if (c.notAfter.isValid() && c.notAfter < now)
        NotSent(QStringLiteral("o certificado digital da inscrição municipal %1 (%2) venceu em %3: renove-o e "
                               "troque o arquivo no servidor de aplicação.")
                    .arg(reg, c.subject, c.notAfter.toString(QStringLiteral("dd/MM/yyyy HH:mm"))));
    if (c.notBefore.isValid() && c.notBefore > now)
        NotSent(QStringLiteral("o certificado digital da inscrição municipal %1 (%2) só vale a partir de %3.")
                    .arg(reg, c.subject, c.notBefore.toString(QStringLiteral("dd/MM/yyyy HH:mm"))));
    return signer;
}

NacionalGateway::Reply NacionalGateway::Call(const Registration &reg, const Signer &signer, const QByteArray &method,
                                             const QString &url, const QString &operation, const QStringList &key,
                                             const QByteArray &body)
{
    // The request is on record before it leaves; without the record it does not go.
    std::optional<WsEnvelope> envelope;
    try {
        // `key` holds series, number and NFS-e number in that order. value() gives an empty string
        // for a position that is absent, so IssueRps can pass two items and FetchDanfse two empty
        // ones before the NFS-e number.
        envelope.emplace(m_db.Get(), WsEnvelopeKey{reg.reg, key.value(0), key.value(1), key.value(2)}, operation, url,
                         QString::fromUtf8(body));
    } catch (const std::exception &failure) {
        NotSent(QStringLiteral("não foi possível registrar a requisição antes do envio: %1")
                    .arg(QString::fromUtf8(failure.what())));
    }

    HttpsRequest request;
    request.method = method;
    request.url = url;
    request.headers = {"Accept: application/json"};
    if (method == "POST")
        request.headers << "Content-Type: application/json";
    request.body = body;
    request.caFile = m_settings.caFile;
    // The certificate comes first and its chain after it, the order TLS expects in a PEM bundle.
    // The same credential that signs the XML also identifies the client on the connection.
    request.clientCertificatePem = signer.credential.certificatePem + '\n' + signer.credential.chainPem;
    request.clientKeyPem = signer.credential.keyPem;
    request.connectSeconds = m_settings.connectSeconds;
    request.answerSeconds = m_settings.answerSeconds;
    HttpsReply reply;
    try {
        reply = HttpsCall(request, ServiceName());
    } catch (const EGatewayUnavailable &failure) {
        // With no HTTP answer the envelope is closed with null status and body and the reason of
        // the failure, so the record tells a lost call from an answered one. The exception then
        // goes on to the caller.
        envelope->Answered(QVariant(), QVariant(), QString::fromUtf8(failure.what()));
        throw;
    }
    // A PDF is kept in NFSENACIONAL; its envelope says what came.
    const bool pdf = reply.body.startsWith("%PDF");
    envelope->Answered(int(reply.status),
                       pdf ? QStringLiteral("(PDF, %1 bytes)").arg(reply.body.size()) : QString::fromUtf8(reply.body));
    // No status is treated as an error here: 404 is a normal answer to FromService, and 400 or 422
    // carries the refusal that IssueRps reads.
    return {reply.status, reply.body, reply.contentType};
}

void NacionalGateway::Keep(const Registration &reg, const Nacional::NfseView &nfse, const QString &series,
                           const QString &number, const QByteArray &xml)
{
    // Records the NFS-e under its registration and number. A failed write is swallowed on purpose:
    // throwing here would report as failed an NFS-e that the service has already issued.
    try {
        QSqlDatabase db = m_db.Get();
        // UPDATE OR INSERT with MATCHING keeps one row per registration and number, so looking up
        // the same NFS-e again refreshes its row. DSPDF and DTPDF are not listed, so an update
        // leaves a PDF already stored as it was.
        Sql::Exec(db, QStringLiteral("UPDATE OR INSERT INTO NFSENACIONAL (CDINSCMUNI, NRNFSE, CHNFSE, IDDPS, CDSERIERPS, "
                                     "NRRPS, IDAMBIENTE, DTREGISTRO, DSXMLNFSE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
                                     "MATCHING (CDINSCMUNI, NRNFSE)"),
                  {reg.reg.left(16), nfse.number, nfse.accessKey, nfse.dpsId.left(45),
                   series.isEmpty() ? QVariant() : QVariant(series.left(5)),
                   number.isEmpty() ? QVariant() : QVariant(number.left(15)), reg.environment,
                   QDateTime::currentDateTime(), QString::fromUtf8(xml)});
    } catch (const std::exception &) {
        // The NFS-e is the service's whatever this record: the look-up by DPS finds it again.
    }
}

RpsOutcome NacionalGateway::Accepted(const Registration &reg, const Nacional::NfseView &nfse) const
{
    // Turns an NFS-e that was read into the outcome for the caller, both for a new issue and for a
    // look-up. The cancelled state is not set here; FromService adds it afterwards.
    RpsOutcome outcome;
    outcome.accepted = true;
    outcome.standard = QStringLiteral("N");
    outcome.nfseNumber = nfse.number;
    // The national NFS-e has no verification code of its own: its access key, in the
    // DANFSe's link, is how it is checked.
    outcome.printLink = reg.adnUrl + QStringLiteral("/danfse/") + nfse.accessKey;
    // The service's processing time, converted to local time; the server's clock stands in when
    // the NFS-e carries none.
    outcome.nfseIssued = nfse.processed.isValid() ? nfse.processed.toLocalTime() : Now();
    // The competence is kept as a month, by its first day: 2024-03-17 becomes 2024-03-01.
    if (nfse.competence.isValid())
        outcome.competence = QDate(nfse.competence.year(), nfse.competence.month(), 1);
    // Production only when both the host and the NFS-e say so.
    outcome.environment = reg.environment == u"1" && nfse.environment == u"2" ? QStringLiteral("2") : reg.environment;
    return outcome;
}

void NacionalGateway::FetchDanfse(const Registration &reg, const Signer &signer, const QString &accessKey,
                                  const QString &nfseNumber)
{
    // Best effort: it reports nothing, and a failure, even of the request's own record, does not
    // undo the issue. Keep() must have run first, since the statement below is an UPDATE and
    // changes nothing without a row.
    try {
        const Reply pdf = Call(reg, signer, "GET", reg.adnUrl + QStringLiteral("/danfse/") + accessKey,
                               QStringLiteral("GET /danfse"), {QString(), QString(), nfseNumber}, {});
        // Both tests are needed: an error page can come with status 200, and it must not be stored
        // as a PDF.
        if (pdf.status != 200 || !pdf.body.startsWith("%PDF"))
            return;
        QSqlDatabase db = m_db.Get();
        Sql::Exec(db, QStringLiteral("UPDATE NFSENACIONAL SET DSPDF = ?, DTPDF = ? WHERE CDINSCMUNI = ? AND NRNFSE = ?"),
                  {pdf.body, QDateTime::currentDateTime(), reg.reg.left(16), nfseNumber});
    } catch (const std::exception &) {
        // The DANFSe is fetched again when the PDF is asked for.
    }
}

std::optional<RpsOutcome> NacionalGateway::FromService(const Registration &reg, const Signer &signer,
                                                       const QString &dpsId, const QString &series,
                                                       const QString &number)
{
    // Finds the NFS-e of a DPS in steps: HEAD asks whether it exists, GET /dps gives the access
    // key, GET /nfse the document, and the events tell whether it was cancelled. LookUpRps and
    // IssueRps both end up here.
    const QStringList key{series, number};
    const QString dps = reg.url + QStringLiteral("/dps/") + dpsId;
    const Reply head = Call(reg, signer, "HEAD", dps, QStringLiteral("HEAD /dps"), key, {});
    // The one case that means "no NFS-e for this DPS". Any other status but 200 throws, because an
    // unclear answer taken as absence could lead to the RPS being sent again.
    if (head.status == 404)
        return std::nullopt;
    if (head.status != 200)
        Unavailable(QStringLiteral("consulta da DPS %1: HTTP %2").arg(dpsId).arg(head.status));
    const Reply found = Call(reg, signer, "GET", dps, QStringLiteral("GET /dps"), key, {});
    if (found.status != 200)
        Unavailable(QStringLiteral("consulta da DPS %1: HTTP %2").arg(dpsId).arg(found.status));
    const QString accessKey = Member(ReplyObject(found.body, found.status), QLatin1String(nac::api::kAccessKey)).toString();
    // The key goes into the next URL and is compared with the document later, so anything but 50
    // digits stops here.
    if (!nac::AllDigits(accessKey, 50))
        Unavailable(QStringLiteral("consulta da DPS %1 sem chave de acesso").arg(dpsId));

    const Reply nfseReply = Call(reg, signer, "GET", reg.url + QStringLiteral("/nfse/") + accessKey,
                                 QStringLiteral("GET /nfse"), key, {});
    if (nfseReply.status != 200)
        Unavailable(QStringLiteral("consulta da NFS-e %1: HTTP %2").arg(accessKey).arg(nfseReply.status));
    const QByteArray xml = Document(ReplyObject(nfseReply.body, nfseReply.status), QLatin1String(nac::api::kNfseXml));
    Nacional::NfseView nfse;
    try {
        nfse = Nacional::ReadNfse(xml);
    } catch (const Nacional::EDpsIncomplete &bad) {
        Unavailable(QStringLiteral("NFS-e %1 ilegível: %2").arg(accessKey, QString::fromUtf8(bad.what())));
    }
    // The document must carry the key it was asked by and, if it names a DPS, the one looked up.
    // Otherwise another invoice's number would be recorded against this RPS.
    if (nfse.accessKey != accessKey)
        Unavailable(QStringLiteral("a consulta da NFS-e %1 trouxe outra NFS-e").arg(accessKey));
    if (!nfse.dpsId.isEmpty() && nfse.dpsId != dpsId)
        Unavailable(QStringLiteral("a NFS-e %1 não é da DPS %2").arg(accessKey, dpsId));
    // Kept before the events are asked for, so the access key is on record even if that last call
    // fails. CancelNfse depends on this row.
    Keep(reg, nfse, series, number, xml);
    RpsOutcome outcome = Accepted(reg, nfse);

    // Asks for the first event of the cancellation type: 200 means that it exists and 404 that the
    // NFS-e stands.
    const Reply event = Call(reg, signer, "GET",
                             reg.url + QStringLiteral("/nfse/%1/eventos/%2/1").arg(accessKey, QLatin1String(Nacional::kCancelEvent)),
                             QStringLiteral("GET /nfse/eventos"), {series, number, nfse.number}, {});
    if (event.status == 200) {
        outcome.cancelled = true;
        try {
            const QJsonObject o = ReplyObject(event.body, event.status);
            // The member's full name isn't fixed here; one ending in XmlGZipB64, in any case, is
            // taken as the event's document. If several match, the last one read sets the reason.
            for (auto it = o.begin(); it != o.end(); ++it)
                if (it.key().endsWith(QLatin1String("XmlGZipB64"), Qt::CaseInsensitive))
                    outcome.cancelReason = Nacional::ReasonOfEvent(
                        Nacional::ReadEventReason(nac::FromGzipBase64(it.value().toString().toLatin1())));
        } catch (const std::exception &) {
            // Cancelled all the same; the reason stays unknown.
        }
    } else if (event.status != 404) {
        // Neither a yes nor a no: returning the outcome now would present the NFS-e as not
        // cancelled without knowing it.
        Unavailable(QStringLiteral("consulta dos eventos da NFS-e %1: HTTP %2").arg(accessKey).arg(event.status));
    }
    return outcome;
}

RpsOutcome NacionalGateway::IssueRps(const RpsRequest &rps)
{
    // Issues in a fixed order: registration and certificate, build, schema check, signature, POST,
    // then the reading of the answer. What is wrong with the invoice's data comes back as messages
    // in the outcome, while failures of set-up or service are thrown.
    const Registration reg = RegistrationOf(rps.municipalReg, rps.rpsSeries);
    // Holding the shared_ptr keeps the credential alive to the end of the method, even if another
    // thread reloads the certificate meanwhile. `signer` is a reference into it.
    const std::shared_ptr<const Signer> held = SignerFor(reg.reg);
    const Signer &signer = *held;
    const QString series = rps.rpsSeries.trimmed(), number = rps.rpsNumber.trimmed();
    RpsOutcome outcome;
    outcome.environment = reg.environment;
    Nacional::Dps dps;
    try {
        // Missing data is the user's to correct, so it returns as DPS001 with accepted unset, and
        // nothing has been sent.
        dps = Nacional::BuildDps(rps, reg.provider);
    } catch (const Nacional::EDpsIncomplete &incomplete) {
        outcome.messages << GatewayMessage{QStringLiteral("DPS001"),
                                           QStringLiteral("DPS incompleta: %1").arg(QString::fromUtf8(incomplete.what())),
                                           false};
        return outcome;
    }
    // What the schema refuses is never sent: the service would refuse it the same way.
    QStringList problems;
    try {
        problems = DpsSchema().Validate(dps.xml);
    } catch (const std::exception &failure) {
        NotSent(QStringLiteral("o esquema XSD da DPS não pôde ser carregado: %1").arg(QString::fromUtf8(failure.what())));
    }
    if (!problems.isEmpty()) {
        // At most ten problems are reported, each cut to 900 characters, since one mistake can set
        // off a long run of schema errors.
        for (const QString &line : problems.mid(0, 10))
            outcome.messages << GatewayMessage{QStringLiteral("DPS002"),
                                               QStringLiteral("DPS recusada pelo esquema XSD: %1").arg(line.left(900)),
                                               false};
        return outcome;
    }
    QByteArray signedXml;
    try {
        // Signing comes after the schema check and must be the last change to the XML: altering
        // the signed content later would make the signature invalid.
        signedXml = nac::SignEnveloped(dps.xml, dps.id.toLatin1(), signer.credential);
    } catch (const std::exception &failure) {
        NotSent(QStringLiteral("a DPS não pôde ser assinada: %1").arg(QString::fromUtf8(failure.what())));
    }

    const Reply reply = Call(reg, signer, "POST", reg.url + QStringLiteral("/nfse"), QStringLiteral("POST /nfse"),
                             {series, number}, Json(nac::api::kDpsXml, signedXml));
    // Tested before the body is parsed, since a server error often has no JSON. The DPS may or may
    // not have been processed, so this is thrown and not reported as a refusal.
    if (reply.status >= 500 || reply.status < 200)
        Unavailable(QStringLiteral("HTTP %1").arg(reply.status));
    const QJsonObject body = ReplyObject(reply.body, reply.status);
    const QList<GatewayMessage> messages = Messages(body);
    if (reply.status == 200 || reply.status == 201) {
        const QByteArray xml = Document(body, QLatin1String(nac::api::kNfseXml));
        Nacional::NfseView nfse;
        try {
            nfse = Nacional::ReadNfse(xml);
        } catch (const Nacional::EDpsIncomplete &bad) {
            Unavailable(QStringLiteral("NFS-e ilegível: %1").arg(QString::fromUtf8(bad.what())));
        }
        // The reply's own key is optional, but if present it must agree with the key inside the
        // NFS-e, as must the DPS identifier. On a mismatch nothing is recorded.
        const QString key = Member(body, QLatin1String(nac::api::kAccessKey)).toString();
        if (!key.isEmpty() && key != nfse.accessKey)
            Unavailable(QStringLiteral("a chave de acesso da resposta não é a da NFS-e"));
        if (!nfse.dpsId.isEmpty() && nfse.dpsId != dps.id)
            Unavailable(QStringLiteral("a NFS-e da resposta é de outra DPS (%1)").arg(nfse.dpsId));
        // The order matters: Keep() creates the row that FetchDanfse() then updates with the PDF.
        Keep(reg, nfse, series, number, xml);
        FetchDanfse(reg, signer, nfse.accessKey, nfse.number);
        outcome = Accepted(reg, nfse);
        for (const GatewayMessage &m : messages)
            if (m.warning)
                outcome.messages << m;
        return outcome;
    }
    // Only a 400 or 422 with its errors is the service's refusal of the DPS; any other
    // answer (a wrong address, a refused access) decides nothing about it.
    if ((reply.status != 400 && reply.status != 422) || !HasErrors(messages))
        Unavailable(QStringLiteral("HTTP %1 sem a lista de erros da DPS").arg(reply.status));
    // A DPS that already became an NFS-e (a repeated RPS) is answered with that NFS-e.
    try {
        // For instance, the first POST timed out after the service had issued the NFS-e and the
        // RPS is sent again: the second is refused, but the look-up finds the invoice and returns
        // it as accepted, with a warning. A 404 gives nullopt and the refusal below stands.
        if (std::optional<RpsOutcome> there = FromService(reg, signer, dps.id, series, number)) {
            there->messages << GatewayMessage{QStringLiteral("A003"),
                                              QStringLiteral("A DPS %1 já tinha gerado a NFS-e %2.")
                                                  .arg(dps.id, there->nfseNumber),
                                              true};
            return *there;
        }
    } catch (const EGatewayUnavailable &) {
        // The rejection stands; a new sending looks it up again.
    }
    outcome.messages = messages;
    return outcome;
}

std::optional<RpsOutcome> NacionalGateway::LookUpRps(const QString &municipalReg, const QString &rpsSeries,
                                                     const QString &rpsNumber)
{
    // Rebuilds the DPS identifier from the database and asks the service for it. Returns nullopt
    // when there can be no such DPS or the service has none, and throws when that can't be
    // settled.
    const Registration reg = RegistrationOf(municipalReg, rpsSeries);
    const std::shared_ptr<const Signer> held = SignerFor(reg.reg);
    const Signer &signer = *held;
    const QString series = rpsSeries.trimmed(), number = rpsNumber.trimmed();
    // The DPS identifier carries the issuing branch's CNPJ: the invoice's.
    QString providerId;
    try {
        QSqlDatabase db = m_db.Get();
        // COALESCE lets an empty series match an invoice whose series is NULL, which a plain
        // comparison would never do.
        QSqlQuery row = Sql::Exec(db, QStringLiteral("SELECT F.NRCNPJFILI FROM NOTAFISCAL N JOIN FILIAL F ON "
                                                     "F.CDFILIAL = N.CDFILIEMIT WHERE N.CDINSCMUNI = ? AND "
                                                     "COALESCE(N.CDSERIERPSNOTA, '') = ? AND N.NRRPS = ?"),
                                  {reg.reg, series, number});
        if (Sql::Next(row))
            providerId = row.value(0).toString().trimmed();
    } catch (const std::exception &failure) {
        Unavailable(QStringLiteral("não foi possível ler o RPS %1/%2: %3")
                        .arg(series, number, QString::fromUtf8(failure.what())));
    }
    const QString dpsNumber = Nacional::DpsNumber(number);
    // Without these no DPS of this RPS can have been written, so none was sent.
    if (providerId.isEmpty() || dpsNumber.isEmpty() || reg.provider.dpsSeries.isEmpty()
        || reg.provider.cityIbge.isEmpty())
        return std::nullopt;
    QString dpsId;
    try {
        // The identifier must come out the same as when the DPS was sent. It depends on the
        // municipality's IBGE code, the branch's CNPJ, the DPS series and the number, so changing
        // one of these for an invoice already sent makes the look-up ask for a different DPS.
        dpsId = nac::DpsId(reg.provider.cityIbge, providerId, reg.provider.dpsSeries, dpsNumber.toLongLong());
    } catch (const std::exception &) {
        return std::nullopt;
    }
    return FromService(reg, signer, dpsId, series, number);
}

CancelOutcome NacionalGateway::CancelNfse(const QString &municipalReg, const QString &nfseNumber,
                                          const QString &reasonCode)
{
    // Cancelling needs the access key, the author's CNPJ and a signed event. The key comes from
    // NFSENACIONAL, or from the service if it isn't there; after that the path is the one of
    // IssueRps: build, validate, sign, send.
    const Registration reg = RegistrationOf(municipalReg, {});
    const std::shared_ptr<const Signer> held = SignerFor(reg.reg);
    const Signer &signer = *held;
    const QString nfse = nfseNumber.trimmed();
    CancelOutcome outcome;
    QString accessKey, author, series, number;
    try {
        QSqlDatabase db = m_db.Get();
        QSqlQuery kept = Sql::Exec(db, QStringLiteral("SELECT CHNFSE FROM NFSENACIONAL WHERE CDINSCMUNI = ? AND "
                                                      "NRNFSE = ?"), {reg.reg, nfse});
        if (Sql::Next(kept))
            accessKey = kept.value(0).toString().trimmed();
        kept.finish();
        // Gives the author's CNPJ, and the series and number for the look-up and the envelope. 'N'
        // limits it to invoices of the national standard, the same mark that Accepted() puts in
        // the outcome.
        QSqlQuery invoice = Sql::Exec(db, QStringLiteral("SELECT F.NRCNPJFILI, N.CDSERIERPSNOTA, N.NRRPS FROM "
                                                         "NOTAFISCAL N LEFT JOIN FILIAL F ON F.CDFILIAL = N.CDFILIEMIT "
                                                         "WHERE N.CDINSCMUNI = ? AND N.NRNOTAFISCSE = ? AND N.IDPADRAONFSE = 'N'"),
                                      {reg.reg, nfse});
        if (Sql::Next(invoice)) {
            author = invoice.value(0).toString().trimmed();
            series = invoice.value(1).toString().trimmed();
            number = invoice.value(2).toString().trimmed();
        }
    } catch (const std::exception &failure) {
        NotSent(QStringLiteral("não foi possível ler a NFS-e %1: %2").arg(nfse, QString::fromUtf8(failure.what())));
    }
    if (accessKey.isEmpty() && !number.isEmpty()) {
        // Not on record here (issued before the record, or its write failed): the
        // service knows it by its DPS.
        std::optional<RpsOutcome> there;
        try {
            // Called for its side effect as well: on success FromService has passed the NFS-e to
            // Keep(), which writes the row read again below.
            there = LookUpRps(reg.reg, series, number);
        } catch (const EGatewayUnavailable &failure) {
            // Only the look-up may have left; the cancellation certainly did not.
            NotSent(QStringLiteral("a chave de acesso da NFS-e %1 não pôde ser consultada: %2")
                        .arg(nfse, QString::fromUtf8(failure.what())));
        }
        // The RPS must lead to the very NFS-e that was asked for; otherwise the key of a different
        // invoice would be cancelled.
        if (there && there->nfseNumber == nfse) {
            QSqlDatabase db = m_db.Get();
            QSqlQuery kept = Sql::Exec(db, QStringLiteral("SELECT CHNFSE FROM NFSENACIONAL WHERE CDINSCMUNI = ? AND "
                                                          "NRNFSE = ?"), {reg.reg, nfse});
            if (Sql::Next(kept))
                accessKey = kept.value(0).toString().trimmed();
        }
    }
    // Also reached when the look-up found the NFS-e but its row could not be written, since the
    // key is read from that row alone.
    if (accessKey.isEmpty()) {
        outcome.messages << GatewayMessage{QStringLiteral("NAC001"),
                                           QStringLiteral("NFS-e %1 não encontrada no serviço nacional para a "
                                                          "inscrição municipal %2.").arg(nfse, reg.reg),
                                           false};
        return outcome;
    }
    // Without an invoice or branch to name the author, the CNPJ in the certificate is used.
    if (author.isEmpty())
        author = signer.credential.cnpj;
    Nacional::CancelEvent event;
    try {
        // The event carries the registration's flag as its environment, not the one worked out
        // from the host. A key, author or reason it can't use comes back as NAC002 with nothing
        // sent.
        event = Nacional::BuildCancelEvent(accessKey, author, reg.provider.environment, reasonCode,
                                           CancelReason::TextOf(reasonCode.trimmed()), Now());
    } catch (const Nacional::EDpsIncomplete &incomplete) {
        outcome.messages << GatewayMessage{QStringLiteral("NAC002"), QString::fromUtf8(incomplete.what()), false};
        return outcome;
    }
    QStringList problems;
    try {
        problems = EventSchema().Validate(event.xml);
    } catch (const std::exception &failure) {
        NotSent(QStringLiteral("o esquema XSD do evento não pôde ser carregado: %1")
                    .arg(QString::fromUtf8(failure.what())));
    }
    // As with the DPS, a request that the schema refuses stops here, with up to ten of its
    // problems as messages.
    if (!problems.isEmpty()) {
        for (const QString &line : problems.mid(0, 10))
            outcome.messages << GatewayMessage{QStringLiteral("NAC003"),
                                               QStringLiteral("pedido de cancelamento recusado pelo esquema XSD: %1")
                                                   .arg(line.left(900)),
                                               false};
        return outcome;
    }
    QByteArray signedXml;
    try {
        signedXml = nac::SignEnveloped(event.xml, event.id.toLatin1(), signer.credential);
    } catch (const std::exception &failure) {
        NotSent(QStringLiteral("o pedido de cancelamento não pôde ser assinado: %1")
                    .arg(QString::fromUtf8(failure.what())));
    }
    // The event is posted under the NFS-e's own key; series, number and NFS-e number go to the
    // envelope so that the record can be found by any of them.
    const Reply reply = Call(reg, signer, "POST", reg.url + QStringLiteral("/nfse/%1/eventos").arg(accessKey),
                             QStringLiteral("POST /nfse/eventos"), {series, number, nfse},
                             Json(nac::api::kEventRequestXml, signedXml));
    // The cancellation may have been registered despite the error, so this is thrown as undecided
    // and not returned as a refusal.
    if (reply.status >= 500 || reply.status < 200)
        Unavailable(QStringLiteral("HTTP %1").arg(reply.status));
    const QJsonObject body = ReplyObject(reply.body, reply.status);
    const QList<GatewayMessage> messages = Messages(body);
    if (reply.status == 200 || reply.status == 201) {
        outcome.cancelled = true;
        // The time comes from this server's clock on receiving the answer, not from the event
        // document in the reply.
        outcome.when = Now();
        return outcome;
    }
    // As in IssueRps, a refusal needs a 400 or 422 with at least one error. A 403 or 404, say,
    // leaves the cancellation undecided and throws.
    if ((reply.status != 400 && reply.status != 422) || !HasErrors(messages))
        Unavailable(QStringLiteral("HTTP %1 sem a lista de erros do pedido").arg(reply.status));
    outcome.messages = messages;
    return outcome;
}

std::optional<QByteArray> NacionalGateway::Danfse(const QString &municipalReg, const QString &nfseNumber)
{
    // Returns the stored PDF if there is one, otherwise fetches it once and reads it back. Every
    // failure ends in nullopt, so callers can't tell an unknown NFS-e from a service that is down.
    const QString reg = municipalReg.trimmed(), nfse = nfseNumber.trimmed();
    QString accessKey;
    try {
        QSqlDatabase db = m_db.Get();
        QSqlQuery kept = Sql::Exec(db, QStringLiteral("SELECT CHNFSE, DSPDF FROM NFSENACIONAL WHERE CDINSCMUNI = ? AND "
                                                      "NRNFSE = ?"), {reg, nfse});
        // Without a row there is no access key to ask with, and FetchDanfse() would have nowhere
        // to store the PDF.
        if (!Sql::Next(kept))
            return std::nullopt;
        accessKey = kept.value(0).toString().trimmed();
        const QByteArray pdf = kept.value(1).toByteArray();
        // The signature bytes decide, not mere presence: a NULL or other content counts as no PDF
        // and leads to a new fetch.
        if (pdf.startsWith("%PDF"))
            return pdf;
    } catch (const std::exception &) {
        return std::nullopt;
    }
    try {
        const Registration r = RegistrationOf(reg, {});
        // The shared_ptr returned by SignerFor() lives until the end of this full statement, so
        // the reference passed stays valid through the call.
        FetchDanfse(r, *SignerFor(reg), accessKey, nfse);
        QSqlDatabase db = m_db.Get();
        // FetchDanfse() returns nothing, so the row is what tells whether it succeeded. If the
        // download or the write failed, the test below fails and the result is nullopt.
        QSqlQuery kept = Sql::Exec(db, QStringLiteral("SELECT DSPDF FROM NFSENACIONAL WHERE CDINSCMUNI = ? AND "
                                                      "NRNFSE = ?"), {reg, nfse});
        if (Sql::Next(kept) && kept.value(0).toByteArray().startsWith("%PDF"))
            return kept.value(0).toByteArray();
    } catch (const std::exception &) {
    }
    return std::nullopt;
}
