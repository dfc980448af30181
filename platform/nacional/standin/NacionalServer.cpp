// The stand-in of the national NFS-e API; see NacionalServer.h.
#include "platform/nacional/standin/NacionalServer.h"

#include "platform/framework/core/base/TaxId.h"
#include "platform/appserver/email/NfsePdf.h"
#include "platform/nacional/DpsId.h"
#include "platform/nacional/Framing.h"
#include "platform/nacional/NacionalError.h"
#include "platform/nacional/ServiceCodes.h"
#include "platform/nacional/XmlSignature.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSettings>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>

using namespace nfse::nacional;

namespace {

// The leading slash lets SefinUrl append this straight to the base address. Serve compares path
// segments, which carry no slash, so it skips the first character with kSefin + 1.
constexpr char kSefin[] = "/SefinNacional";
constexpr int kBrasiliaOffset = -3 * 3600;
// Holds non-ASCII letters in UTF-8, so it has to be turned into a QString with fromUtf8;
// QLatin1String would garble the "Ç" and the accents.
constexpr char kNoFiscalValue[] = "SEM VALOR FISCAL - SERVIÇO SUBSTITUTO (nfse-nacional): documento de teste, "
                                  "sem validade jurídica.";

QString Now()
{
    // The clock is shifted to UTC-3 and the format string prints no offset, so the suffix is added
    // by hand and must agree with kBrasiliaOffset. 15:00:00 UTC comes out as "12:00:00-03:00".
    return QDateTime::currentDateTimeUtc().toOffsetFromUtc(kBrasiliaOffset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral("-03:00");
}

// The text of every leaf element, by its path under the root ("infDPS/prest/CNPJ"),
// and attributes as "path/@name"; elements of the XMLDSig namespace are left out.
// False for XML that is not well formed or carries a DTD.
bool Leaves(const QByteArray &xml, QHash<QString, QString> &out, QString &why)
{
    // The root's own name is not part of the path: DPS > infDPS > prest > CNPJ is stored as
    // "infDPS/prest/CNPJ", and an attribute of the root as "@versao". While skipDepth is 0 or more
    // the reader is inside a signature; depth still counts there, but path and text are left
    // untouched so they fit again once the signature ends.
    QXmlStreamReader reader(xml);
    QStringList path;
    QString text;
    int depth = 0;
    int skipDepth = -1;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            why = QStringLiteral("DTD não é permitida no documento.");
            return false;
        case QXmlStreamReader::StartDocument:
            // An empty documentEncoding means the declaration names none, which is accepted.
            // Another encoding is refused because IssueDps and RegisterEvent later paste these
            // bytes, unconverted, into a document they declare as UTF-8.
            if (!reader.documentEncoding().isEmpty() && reader.documentEncoding().compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0) {
                why = QStringLiteral("o documento deve estar em UTF-8, não em %1.").arg(reader.documentEncoding());
                return false;
            }
            break;
        case QXmlStreamReader::StartElement:
            ++depth;
            if (skipDepth < 0 && reader.namespaceUri() == QLatin1String("http://www.w3.org/2000/09/xmldsig#"))
                skipDepth = depth;
            if (skipDepth >= 0)
                break;
            if (depth > 1)
                path << reader.name().toString();
            for (const QXmlStreamAttribute &a : reader.attributes())
                out.insert((path.isEmpty() ? QString() : path.join(u'/') + u'/') + u'@' + a.name().toString(), a.value().toString());
            text.clear();
            break;
        case QXmlStreamReader::Characters:
            if (skipDepth < 0)
                text += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            if (skipDepth >= 0) {
                // The depth that opened the signature is the one that closes it, so elements
                // nested inside it do not end the skipping early.
                if (depth == skipDepth)
                    skipDepth = -1;
            } else {
                // When an element occurs more than once the first text is kept. Elements with
                // children get an entry too, normally an empty one, because text is cleared at
                // each child's end; contains() therefore also answers whether a container was
                // present.
                if (!path.isEmpty() && !out.contains(path.join(u'/')))
                    out.insert(path.join(u'/'), text.trimmed());
                if (depth > 1)
                    path.removeLast();
                text.clear();
            }
            --depth;
            break;
        default:
            break;
        }
    }
    // A parse error also makes atEnd() true and ends the loop, so malformed XML is told apart from
    // a finished document only here. Entries gathered before the error stay in out, which callers
    // must ignore on false.
    if (reader.hasError()) {
        why = QStringLiteral("linha %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
        return false;
    }
    return true;
}

// The document's root element as text, without the XML declaration, to be embedded.
QByteArray RootElement(const QByteArray &xml)
{
    // A declaration is legal only at the very start of a document, and a byte order mark there
    // would also hide it from the startsWith test. Both are cut off before embedding; the root
    // element's own bytes are not rewritten, so the signature inside travels as it was received.
    QByteArray text = xml.startsWith("\xEF\xBB\xBF") ? xml.mid(3) : xml;
    text = text.trimmed();
    if (text.startsWith("<?xml"))
        text = text.mid(text.indexOf("?>") + 2).trimmed();
    return text;
}

// The NFS-e and the event are assembled as strings, so free text has to pass through here: a bare
// "&" or "<" in a provider's name would make the document malformed.
QString E(const QString &text) { return text.toHtmlEscaped(); }

QString CityName(const QString &ibge)
{
    return ibge == QLatin1String("4113700") ? QStringLiteral("Londrina") : QStringLiteral("Município IBGE %1").arg(ibge);
}

qint64 Cents(const QString &decimal)
{
    // Works on the digits as text, so no floating-point rounding enters the amount. "1234.5" gives
    // 1234 and "50", so 123450; "10" gives 1000; a third decimal is cut, not rounded, so "10.999"
    // gives 1099. Empty or unreadable text gives 0, which IssueDps refuses.
    const qsizetype dot = decimal.indexOf(u'.');
    const QString whole = dot < 0 ? decimal : decimal.left(dot);
    const QString fraction = dot < 0 ? QString() : decimal.mid(dot + 1).leftJustified(2, u'0').left(2);
    return whole.toLongLong() * 100 + fraction.toLongLong();
}

// Whether a certificate of `signer` may sign for `provider`. The national service takes
// an e-CNPJ of any establishment of the company (head office or branch): the CNPJ root,
// its first 8 digits, decides. A CPF signs only for itself.
bool SignsFor(const QString &signer, const QString &provider)
{
    // Without this test a certificate that yields no tax id would match a document that names no
    // provider, since two empty strings are equal.
    if (signer.isEmpty() || provider.isEmpty())
        return false;
    if (signer.size() == 14 && provider.size() == 14)
        return signer.left(8) == provider.left(8);
    // Reached when at least one side is not 14 characters long. A CPF against a CNPJ can never be
    // equal, so mixed kinds are refused here.
    return signer == provider;
}

} // namespace

bool NacionalSettings::LoadProviders(const QString &path, QHash<QString, NacionalProvider> &out, QString &error)
{
    // QSettings treats a missing file as an empty one and reports no error, so without this check
    // a mistyped path would load zero providers and every DPS would later be refused as coming
    // from an unknown provider.
    if (!QFileInfo(path).isFile()) {
        error = QStringLiteral("cadastro de prestadores não encontrado: %1").arg(path);
        return false;
    }
    QSettings ini(path, QSettings::IniFormat);
    // Each section of the file is one provider, named by its tax id. The key stored is the result
    // of DigitsOnly, and it must equal the CNPJ or CPF text of a DPS for IssueDps to find it. The
    // first bad section stops the load, with the providers read before it already in out; two
    // sections that reduce to the same id leave the later one.
    for (const QString &group : ini.childGroups()) {
        const QString taxId = TaxId::DigitsOnly(group);
        if (TaxId::Classify(taxId) == TaxId::Kind::Invalid) {
            error = QStringLiteral("%1: [%2] não é um CNPJ ou CPF válido").arg(path, group);
            return false;
        }
        ini.beginGroup(group);
        NacionalProvider p;
        p.taxId = taxId;
        // A provider with no "situacao" counts as active. Any value other than a capital "A" makes
        // it inactive, and IssueDps then refuses its DPS.
        p.active = ini.value(QStringLiteral("situacao"), QStringLiteral("A")).toString().trimmed() == QLatin1String("A");
        p.municipalReg = ini.value(QStringLiteral("im")).toString().trimmed();
        p.name = ini.value(QStringLiteral("nome"), QStringLiteral("PRESTADOR %1").arg(taxId)).toString().trimmed();
        p.street = ini.value(QStringLiteral("logradouro"), QStringLiteral("Não informado")).toString().trimmed();
        p.number = ini.value(QStringLiteral("numero"), QStringLiteral("S/N")).toString().trimmed();
        p.district = ini.value(QStringLiteral("bairro"), QStringLiteral("Centro")).toString().trimmed();
        p.cityIbge = ini.value(QStringLiteral("municipio"), QStringLiteral("4113700")).toString().trimmed();
        p.state = ini.value(QStringLiteral("uf"), QStringLiteral("PR")).toString().trimmed();
        p.cep = ini.value(QStringLiteral("cep"), QStringLiteral("86000000")).toString().trimmed();
        // Closes the beginGroup above; left open, the next section would be looked up inside this
        // one and all its values would fall back to the defaults.
        ini.endGroup();
        out.insert(taxId, p);
    }
    return true;
}

// Loads one validator per document kind. m_dps and m_request check what clients send, through
// ReadSigned; m_nfse and m_event check what this server has generated and signed, before it is
// stored.
NacionalServer::NacionalServer(NacionalSettings settings)
    : m_settings(std::move(settings)), m_dps(QLatin1String(kDpsSchema)), m_nfse(QLatin1String(kNfseSchema)),
      m_request(QLatin1String(kPedRegEventoSchema)), m_event(QLatin1String(kEventoSchema))
{
}

NacionalServer::~NacionalServer() = default;

// Settings are checked first, then the store is opened, and only then does the server start, so no
// request can arrive before the store is ready. Returns false with the reason in error at the
// first step that fails.
bool NacionalServer::Listen(QString &error)
{
    if (m_settings.http.certificateChain.isEmpty() || m_settings.http.clientAuthorities.isEmpty()) {
        error = QStringLiteral("o serviço nacional exige TLS mútuo: informe certificate, privatekey e clientca.");
        return false;
    }
    // IssueDps and RegisterEvent both sign their result with this key, so its absence is reported
    // at start-up and not at the first request.
    if (m_settings.signer.keyPem.isEmpty()) {
        error = QStringLiteral("informe o certificado de assinatura do substituto (signingcertificate).");
        return false;
    }
    if (!m_store.Open(m_settings.dataFolder, error))
        return false;
    // The handler captures this, so the object must stay at the same address and outlive the
    // server it owns.
    m_server = std::make_unique<StandInHttpServer>(m_settings.http,
                                                   [this](const StandInRequest &request) { return Serve(request); });
    return m_server->Listen(error);
}

// Until Listen has created the server, AdnUrl is empty and this returns the bare path
// "/SefinNacional".
QString NacionalServer::SefinUrl() const { return AdnUrl() + QLatin1String(kSefin); }
QString NacionalServer::AdnUrl() const { return m_server ? m_server->BaseUrl() : QString(); }

QJsonObject NacionalServer::Envelope() const
{
    return {{QLatin1String(api::kEnvironment), 2},
            {QLatin1String(api::kAppVersion), m_settings.appVersion},
            {QLatin1String(api::kProcessedAt), Now()}};
}

StandInReply NacionalServer::Json(int status, QJsonObject object) const
{
    // Adds the common fields without replacing those the caller has set. The object is taken by
    // value, so the caller's copy is not changed.
    const QJsonObject envelope = Envelope();
    for (auto it = envelope.begin(); it != envelope.end(); ++it)
        if (!object.contains(it.key()))
            object.insert(it.key(), it.value());
    return {status, "application/json; charset=utf-8", QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

StandInReply NacionalServer::Errors(int status, const QList<std::pair<QString, QString>> &errors, const QString &dpsId) const
{
    QJsonArray list;
    for (const auto &[code, text] : errors)
        list.append(QJsonObject{{QLatin1String(api::kCode), code}, {QLatin1String(api::kDescription), text}});
    // The DPS id is added only when known. Replies pass through Json, so refusals carry the same
    // environment, version and time fields as successes.
    QJsonObject object{{QLatin1String(api::kErrors), list}};
    if (!dpsId.isEmpty())
        object.insert(QLatin1String(api::kDpsId), dpsId);
    return Json(status, object);
}

// Routes by the number of path segments and their fixed words. A known path with the wrong method
// gets 405, anything else 404. Empty segments are dropped, so a doubled or trailing slash makes no
// difference.
StandInReply NacionalServer::Serve(const StandInRequest &request)
{
    const QString path = QString::fromUtf8(request.path);
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    const auto notAllowed = [&] {
        return Errors(405, {{QStringLiteral("E0000"), QStringLiteral("Método %1 não atendido em %2.")
                                                         .arg(QString::fromUtf8(request.method), path)}});
    };
    // The PDF address lies outside the /SefinNacional prefix, so it has to be tested before the
    // prefix check, which would answer 404.
    if (parts.size() == 2 && parts[0] == QLatin1String("danfse"))
        return request.method == "GET" ? Danfse(parts[1]) : notAllowed();
    // value(0) yields an empty string when the path has no segments, so a request for "/" ends in
    // this 404 and not in an out-of-range access.
    if (parts.value(0) != QLatin1String(kSefin + 1))
        return Errors(404, {{QString::fromLatin1(api::kErrNotFound), QStringLiteral("Recurso não encontrado: %1").arg(path)}});
    const QStringList rest = parts.mid(1);
    if (rest == QStringList{QStringLiteral("nfse")})
        return request.method == "POST" ? IssueDps(request.body) : notAllowed();
    if (rest.size() == 2 && rest[0] == QLatin1String("dps")) {
        if (request.method == "HEAD" || request.method == "GET")
            return LookUpDps(rest[1], request.method == "HEAD");
        return notAllowed();
    }
    if (rest.size() == 2 && rest[0] == QLatin1String("nfse"))
        return request.method == "GET" ? GetNfse(rest[1]) : notAllowed();
    if (rest.size() == 3 && rest[0] == QLatin1String("nfse") && rest[2] == QLatin1String("eventos"))
        return request.method == "POST" ? RegisterEvent(rest[1], request.body) : notAllowed();
    // Five segments after the prefix, as in nfse/KEY/eventos/101101/1: the key is rest[1], the
    // event type rest[3] and the sequence rest[4].
    if (rest.size() == 5 && rest[0] == QLatin1String("nfse") && rest[2] == QLatin1String("eventos"))
        return request.method == "GET" ? GetEvent(rest[1], rest[3], rest[4]) : notAllowed();
    return Errors(404, {{QString::fromLatin1(api::kErrNotFound), QStringLiteral("Recurso não encontrado: %1").arg(path)}});
}

// Takes a submitted document from the JSON field to checked XML, stopping at the first problem.
// The steps depend on each other: unpacking, well-formedness, schema, signature, then the signer's
// certificate. The caller gets either the parsed fields with the signer's certificate, or a
// Failure holding the status, code and text for its error reply.
std::variant<NacionalServer::Signed, NacionalServer::Failure>
NacionalServer::ReadSigned(const QByteArray &body, const char *field, const XsdValidator &schema, const QString &signedElement)
{
    const QString framing = QString::fromLatin1(api::kErrFraming);
    QJsonParseError parse;
    const QJsonDocument json = QJsonDocument::fromJson(body, &parse);
    // A body that is no JSON object, or that lacks the field, gives a value that is not a string,
    // so both cases fall into the same framing error below.
    const QJsonValue value = json.isObject() ? json.object().value(QLatin1String(field)) : QJsonValue();
    if (parse.error != QJsonParseError::NoError || !value.isString())
        return Failure{400, framing, QStringLiteral("Requisição deve ser JSON com o campo %1.").arg(QLatin1String(field))};
    QByteArray xml;
    try {
        xml = FromGzipBase64(value.toString().toLatin1());
    } catch (const ENacionalError &e) {
        return Failure{400, framing, QStringLiteral("Campo %1: %2").arg(QLatin1String(field), e.Message())};
    }
    Signed read;
    QString why;
    // Runs before the schema and signature checks, so a malformed document or one with a DTD is
    // turned away before either of them reads it. It also fills the fields the callers decide on.
    if (!Leaves(xml, read.fields, why))
        return Failure{400, QString::fromLatin1(api::kErrStructure), QStringLiteral("Estrutura descompactada mal formada: %1").arg(why)};
    if (const QStringList errors = schema.Validate(xml); !errors.isEmpty())
        return Failure{400, QString::fromLatin1(api::kErrSchema),
                       QStringLiteral("Falha na validação do esquema XML: %1").arg(errors.join(QStringLiteral(" | ")))};
    const Verification signature = VerifyEnveloped(xml);
    if (!signature.valid)
        return Failure{400, QString::fromLatin1(api::kErrSignature),
                       QStringLiteral("Arquivo enviado com erro na assinatura: %1").arg(signature.why)};
    read.id = read.fields.value(signedElement + QStringLiteral("/@Id"));
    // A signature can be valid and yet cover some other element. Requiring its reference to be the
    // Id of the expected element ties the fields read later to what was signed.
    if (signature.referenceId != read.id.toUtf8())
        return Failure{400, QString::fromLatin1(api::kErrSignature),
                       QStringLiteral("Arquivo enviado com erro na assinatura: a assinatura não é a do %1.").arg(signedElement)};
    // VerifyEnveloped proves only that the document matches the certificate it carries. Whether
    // that certificate is acceptable now, under the configured authorities, is decided here.
    if (const QString problem = CertificateProblem(signature.signerCertificateDer, m_settings.signerAuthoritiesPem,
                                                   QDateTime::currentDateTimeUtc());
        !problem.isEmpty())
        return Failure{400, QString::fromLatin1(api::kErrSignerCertificate), problem};
    read.xml = xml;
    read.signerDer = signature.signerCertificateDer;
    return read;
}

// Runs in three stages. Problems of signer, environment, id or repetition return at once with a
// single error; business rules are then collected so that one reply lists them together; last, the
// NFS-e is built, signed, validated and stored. Add comes just before the success reply, so an
// earlier return adds no NFS-e to the store.
StandInReply NacionalServer::IssueDps(const QByteArray &body)
{
    const auto read = ReadSigned(body, api::kDpsXml, m_dps, QStringLiteral("infDPS"));
    if (const auto *failure = std::get_if<Failure>(&read))
        return Errors(failure->status, {{failure->code, failure->text}});
    // These names bind by position to the members of Signed, so their order must follow the
    // struct. They refer into read, which has to stay alive as long as they are used.
    const auto &[xml, f, id, signerDer] = std::get<Signed>(read);
    QString why;
    // The CNPJ is preferred and the CPF is the fallback. With neither, the id is empty and
    // SignsFor refuses it.
    const QString providerTaxId = f.value(QStringLiteral("infDPS/prest/CNPJ"), f.value(QStringLiteral("infDPS/prest/CPF")));
    if (!SignsFor(CnpjOfCertificate(signerDer), providerTaxId))
        return Errors(400, {{QString::fromLatin1(api::kErrSignerCnpj),
                             QStringLiteral("O certificado da assinatura (CNPJ %1) não é de um estabelecimento do prestador %2.")
                                 .arg(CnpjOfCertificate(signerDer), providerTaxId)}}, id);
    if (f.value(QStringLiteral("infDPS/tpAmb")) != QLatin1String("2"))
        return Errors(400, {{QString::fromLatin1(api::kErrEnvironment),
                             QStringLiteral("Este ambiente é o de produção restrita: tpAmb deve ser 2.")}}, id);
    QString expected;
    try {
        // Rebuilds the id from the city, provider, series and number in the document. A DPS whose
        // Id differs from its own fields is refused, so the duplicate search below can rely on the
        // Id alone.
        expected = DpsId(f.value(QStringLiteral("infDPS/cLocEmi")), providerTaxId, f.value(QStringLiteral("infDPS/serie")),
                         f.value(QStringLiteral("infDPS/nDPS")).toLongLong());
    } catch (const ENacionalError &e) {
        return Errors(400, {{QString::fromLatin1(api::kErrDpsId), e.Message()}}, id);
    }
    if (expected != id)
        return Errors(400, {{QString::fromLatin1(api::kErrDpsId),
                             QStringLiteral("Identificador da DPS %1 não confere com os seus campos (esperado %2).").arg(id, expected)}}, id);
    // One DPS becomes at most one NFS-e. The refusal names the existing access key, so a client
    // that lost the first reply can still fetch its document.
    if (const NacionalNfse *earlier = m_store.ByDpsId(id))
        return Errors(400, {{QString::fromLatin1(api::kErrDpsDuplicate),
                             QStringLiteral("DPS %1 já convertida na NFS-e de chave de acesso %2.").arg(id, earlier->accessKey)}}, id);

    QList<std::pair<QString, QString>> errors;
    // May be the end iterator. It is dereferenced further down without another test, which holds
    // because an unknown provider adds an error and the method returns before issuing.
    const auto provider = m_settings.providers.constFind(providerTaxId);
    if (provider == m_settings.providers.cend())
        errors.append({QString::fromLatin1(api::kErrProviderUnknown),
                       QStringLiteral("Prestador %1 não cadastrado no município.").arg(providerTaxId)});
    else if (!provider->active)
        errors.append({QString::fromLatin1(api::kErrProviderUnknown),
                       QStringLiteral("Prestador %1 não está ativo no cadastro do município.").arg(providerTaxId)});
    const QString clientCnpj = f.value(QStringLiteral("infDPS/toma/CNPJ"));
    const QString clientCpf = f.value(QStringLiteral("infDPS/toma/CPF"));
    // An empty number means the document does not give it, so a client identified by neither CNPJ
    // nor CPF passes.
    if ((!clientCnpj.isEmpty() && !TaxId::IsValidCnpj(clientCnpj)) || (!clientCpf.isEmpty() && !TaxId::IsValidCpf(clientCpf)))
        errors.append({QString::fromLatin1(api::kErrClientTaxId),
                       QStringLiteral("CNPJ/CPF do tomador %1 inválido: dígitos verificadores não conferem.")
                           .arg(clientCnpj.isEmpty() ? clientCpf : clientCnpj)});
    const QDateTime issued = QDateTime::fromString(f.value(QStringLiteral("infDPS/dhEmi")), Qt::ISODate);
    const QDate competence = QDate::fromString(f.value(QStringLiteral("infDPS/dCompet")), Qt::ISODate);
    // An issue time up to 300 seconds ahead of this server's clock is accepted. When the date
    // cannot be parsed, both date rules are skipped.
    if (issued.isValid() && issued > QDateTime::currentDateTimeUtc().addSecs(300))
        errors.append({QString::fromLatin1(api::kErrIssueDate),
                       QStringLiteral("Data de emissão da DPS (%1) posterior à data de processamento.")
                           .arg(f.value(QStringLiteral("infDPS/dhEmi")))});
    else if (issued.isValid() && competence > issued.toOffsetFromUtc(kBrasiliaOffset).date())
        errors.append({QString::fromLatin1(api::kErrIssueDate),
                       QStringLiteral("Competência %1 posterior à data de emissão da DPS.").arg(competence.toString(Qt::ISODate))});
    const qint64 cents = Cents(f.value(QStringLiteral("infDPS/valores/vServPrest/vServ")));
    if (cents <= 0)
        errors.append({QString::fromLatin1(api::kErrValue), QStringLiteral("Valor do serviço deve ser maior que zero.")});
    if (!errors.isEmpty())
        return Errors(400, errors, id);

    // Issue.
    NacionalNfse n;
    n.dpsId = id;
    n.providerTaxId = providerTaxId;
    n.number = m_store.NextNumber(providerTaxId);
    // Taken once and kept: the same text goes into dhProc and into the stored record, from which
    // Danfse parses the issue time.
    n.processedAt = Now();
    const QString cLocEmi = f.value(QStringLiteral("infDPS/cLocEmi"));
    // The key's date is the day in UTC-3, which between 00:00 and 03:00 UTC is still the previous
    // one. The upper bound of bounded is exclusive, so the random part runs from 1 to 999999998.
    n.accessKey = AccessKey(cLocEmi, 2, providerTaxId, n.number, QDateTime::currentDateTimeUtc().toOffsetFromUtc(kBrasiliaOffset).date(),
                            QRandomGenerator::system()->bounded(1u, 999999999u));
    n.providerName = provider->name;
    // The registration written in the DPS wins; the provider register fills in only when the DPS
    // has no such element.
    n.providerMunicipalReg = f.value(QStringLiteral("infDPS/prest/IM"), provider->municipalReg);
    n.clientName = f.value(QStringLiteral("infDPS/toma/xNome"));
    n.clientTaxId = clientCnpj.isEmpty() ? clientCpf : clientCnpj;
    n.clientEmail = f.value(QStringLiteral("infDPS/toma/email"));
    n.serviceText = f.value(QStringLiteral("infDPS/serv/cServ/xDescServ"));
    n.series = f.value(QStringLiteral("infDPS/serie"));
    n.dpsNumber = f.value(QStringLiteral("infDPS/nDPS")).toLongLong();
    n.amountCents = cents;
    n.competence = competence;
    // Without a place of service in the DPS, the issuing city is used, both as the place of
    // service and as the place of tax incidence.
    const QString placeOfService = f.value(QStringLiteral("infDPS/serv/locPrest/cLocPrestacao"), cLocEmi);
    const QString cnpjOrCpf = providerTaxId.size() == 14 ? QStringLiteral("CNPJ") : QStringLiteral("CPF");
    // Leaves infNFSe and NFSe open, because the DPS is appended inside them before they are
    // closed. Where several values go to one arg call they are substituted in a single pass, so a
    // "%2" inside a provider's name is not mistaken for a placeholder.
    const QString unsignedXml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFSe xmlns=\"%1\" versao=\"1.00\"><infNFSe Id=\"NFS%2\">")
            .arg(QLatin1String(kNamespace), n.accessKey) +
        QStringLiteral("<xLocEmi>%1</xLocEmi><xLocPrestacao>%2</xLocPrestacao><nNFSe>%3</nNFSe>")
            .arg(E(CityName(cLocEmi)), E(CityName(placeOfService))).arg(n.number) +
        QStringLiteral("<cLocIncid>%1</cLocIncid><xLocIncid>%2</xLocIncid>").arg(placeOfService, E(CityName(placeOfService))) +
        QStringLiteral("<xTribNac>Código de tributação nacional %1</xTribNac>").arg(E(f.value(QStringLiteral("infDPS/serv/cServ/cTribNac")))) +
        QStringLiteral("<verAplic>%1</verAplic><ambGer>2</ambGer><tpEmis>1</tpEmis><procEmi>1</procEmi><cStat>100</cStat>")
            .arg(E(m_settings.appVersion)) +
        QStringLiteral("<dhProc>%1</dhProc><nDFSe>%2</nDFSe>").arg(n.processedAt).arg(n.number) +
        QStringLiteral("<emit><%1>%2</%1>%3<xNome>%4</xNome><enderNac><xLgr>%5</xLgr><nro>%6</nro><xBairro>%7</xBairro>")
            .arg(cnpjOrCpf, providerTaxId,
                 n.providerMunicipalReg.isEmpty() ? QString() : QStringLiteral("<IM>%1</IM>").arg(E(n.providerMunicipalReg)),
                 E(provider->name), E(provider->street), E(provider->number), E(provider->district)) +
        QStringLiteral("<cMun>%1</cMun><UF>%2</UF><CEP>%3</CEP></enderNac></emit>").arg(provider->cityIbge, provider->state, provider->cep) +
        QStringLiteral("<valores><vLiq>%1</vLiq><xOutInf>%2</xOutInf></valores>")
            .arg(f.value(QStringLiteral("infDPS/valores/vServPrest/vServ")), QString::fromUtf8(kNoFiscalValue));
    // The received DPS goes in whole, with the provider's signature, as the last content of
    // infNFSe. The server's signature then covers it as part of that element.
    const QByteArray document = unsignedXml.toUtf8() + RootElement(xml) + "</infNFSe></NFSe>";
    try {
        // The reference must equal the Id written above, "NFS" plus the access key, or no element
        // is found to sign. Nothing may edit the document after this, since a change inside
        // infNFSe would break the digest.
        n.xml = SignEnveloped(document, "NFS" + n.accessKey.toLatin1(), m_settings.signer);
    } catch (const ENacionalError &e) {
        std::fprintf(stderr, "nfse-nacional: não foi possível assinar a NFS-e: %s\n", e.what());
        return Errors(500, {{QStringLiteral("E9999"), QStringLiteral("Falha interna ao gerar a NFS-e.")}}, id);
    }
    // Validated after signing because this is the exact document that is stored and returned. A
    // failure here is the server's own, so it is logged and answered with 500, not with the 400
    // used for client errors.
    if (const QStringList invalid = m_nfse.Validate(n.xml); !invalid.isEmpty()) {
        std::fprintf(stderr, "nfse-nacional: NFS-e gerada fora do esquema: %s\n", qPrintable(invalid.join(u' ')));
        return Errors(500, {{QStringLiteral("E9999"), QStringLiteral("Falha interna ao gerar a NFS-e: %1").arg(invalid.join(u' '))}}, id);
    }
    // The client hears of success only after the store has accepted the record. On failure it gets
    // 503 and no access key.
    if (!m_store.Add(n, why)) {
        std::fprintf(stderr, "nfse-nacional: %s\n", qPrintable(why));
        return Errors(503, {{QStringLiteral("E9998"), QStringLiteral("Serviço indisponível: a NFS-e não foi gerada.")}}, id);
    }
    return Json(201, {{QLatin1String(api::kDpsId), id},
                      {QLatin1String(api::kAccessKey), n.accessKey},
                      {QLatin1String(api::kNfseXml), QString::fromLatin1(GzipBase64(n.xml))},
                      {QLatin1String(api::kWarnings), QJsonArray()}});
}

// HEAD and GET share the checks and differ only on success: HEAD answers 200 with an empty body,
// telling that an NFS-e exists, while GET also gives its access key.
StandInReply NacionalServer::LookUpDps(const QString &id, bool headOnly)
{
    if (!IsDpsId(id))
        return Errors(400, {{QString::fromLatin1(api::kErrDpsId), QStringLiteral("Identificador de DPS inválido: %1.").arg(id)}});
    const NacionalNfse *n = m_store.ByDpsId(id);
    if (!n)
        return Errors(404, {{QString::fromLatin1(api::kErrNotFound), QStringLiteral("Nenhuma NFS-e gerada a partir da DPS %1.").arg(id)}}, id);
    if (headOnly)
        return {200, "application/json; charset=utf-8", {}};
    return Json(200, {{QLatin1String(api::kDpsId), id}, {QLatin1String(api::kAccessKey), n->accessKey}});
}

StandInReply NacionalServer::GetNfse(const QString &key)
{
    const NacionalNfse *n = m_store.ByAccessKey(key);
    if (!n)
        return Errors(404, {{QString::fromLatin1(api::kErrNotFound), QStringLiteral("NFS-e de chave de acesso %1 não encontrada.").arg(key)}});
    return Json(200, {{QLatin1String(api::kAccessKey), key},
                      {QLatin1String(api::kNfseXml), QString::fromLatin1(GzipBase64(n->xml))}});
}

// Separates a badly formed query, answered with 400, from a well-formed one that matches nothing,
// answered with 404. Type and sequence are compared as numbers, so "1" and "001" name the same
// event.
StandInReply NacionalServer::GetEvent(const QString &key, const QString &type, const QString &sequence)
{
    bool typeOk = false, sequenceOk = false;
    const int typeCode = type.toInt(&typeOk);
    const int number = sequence.toInt(&sequenceOk);
    const bool fiftyDigits = key.size() == 50 && std::all_of(key.cbegin(), key.cend(), [](QChar c) { return c.isDigit(); });
    if (!fiftyDigits || !typeOk || !sequenceOk || number < 1)
        return Errors(400, {{QString::fromLatin1(api::kErrEventKey),
                             QStringLiteral("Consulta de evento inválida: chave %1, tipo %2, sequência %3.").arg(key, type, sequence)}});
    const NacionalNfse *n = m_store.ByAccessKey(key);
    // The stand-in registers one event, the cancellation, always sequence 1.
    if (!n || !n->cancelled || typeCode != QString::fromLatin1(api::kCancellationEvent).toInt() || number != 1)
        return Errors(404, {{QString::fromLatin1(api::kErrNotFound),
                             QStringLiteral("Nenhum evento %1/%2 encontrado para a NFS-e %3.").arg(type, sequence, key)}});
    return Json(200, {{QLatin1String(api::kAccessKey), key}, {QLatin1String(api::kEventXml), QString::fromLatin1(GzipBase64(n->eventXml))}});
}

// Cancels an NFS-e on a signed request. The checks go from the document itself to its match with
// the URL, then to the author's right, then to the current state; the event is built, signed,
// validated and handed to the store last, so a refusal leaves the NFS-e as it was.
StandInReply NacionalServer::RegisterEvent(const QString &key, const QByteArray &body)
{
    const NacionalNfse *n = m_store.ByAccessKey(key);
    if (!n)
        return Errors(404, {{QString::fromLatin1(api::kErrNotFound), QStringLiteral("NFS-e de chave de acesso %1 não encontrada.").arg(key)}});
    const auto read = ReadSigned(body, api::kEventRequestXml, m_request, QStringLiteral("infPedReg"));
    if (const auto *failure = std::get_if<Failure>(&read))
        return Errors(failure->status, {{failure->code, failure->text}});
    const auto &[xml, f, id, signerDer] = std::get<Signed>(read);
    QString why;
    if (f.value(QStringLiteral("infPedReg/tpAmb")) != QLatin1String("2"))
        return Errors(400, {{QString::fromLatin1(api::kErrEnvironment),
                             QStringLiteral("Este ambiente é o de produção restrita: tpAmb deve ser 2.")}});
    // This path exists only in a cancellation request, so its presence identifies the event type.
    // Other types may satisfy the schema but stop here.
    if (!f.contains(QStringLiteral("infPedReg/e101101/cMotivo")))
        return Errors(400, {{QString::fromLatin1(api::kErrEventUnsupported),
                             QStringLiteral("O serviço substituto registra apenas o evento de cancelamento (101101).")}});
    // Padded to three digits as the Id needs it: "1" becomes "001", and the expected Id is "PRE",
    // the access key, the event code and "001". The key in the URL, the chNFSe field and the Id
    // must all agree, so a request signed for one NFS-e cannot be posted to another.
    const QString sequence = f.value(QStringLiteral("infPedReg/nPedRegEvento")).rightJustified(3, u'0');
    if (f.value(QStringLiteral("infPedReg/chNFSe")) != key ||
        id != QStringLiteral("PRE") + key + QLatin1String(api::kCancellationEvent) + sequence)
        return Errors(400, {{QString::fromLatin1(api::kErrEventKey),
                             QStringLiteral("Pedido de evento %1 não é da NFS-e %2.").arg(id, key)}});
    const QString author = f.value(QStringLiteral("infPedReg/CNPJAutor"), f.value(QStringLiteral("infPedReg/CPFAutor")));
    // The two tests differ in strictness. The author must be exactly the provider that issued the
    // NFS-e, while the certificate may belong to another establishment with the same CNPJ root.
    if (author != n->providerTaxId || !SignsFor(CnpjOfCertificate(signerDer), n->providerTaxId))
        return Errors(400, {{QString::fromLatin1(api::kErrSignerCnpj),
                             QStringLiteral("Somente o prestador %1 pode cancelar esta NFS-e.").arg(n->providerTaxId)}});
    if (n->cancelled)
        return Errors(400, {{QString::fromLatin1(api::kErrAlreadyCancelled),
                             QStringLiteral("NFS-e %1 já possui evento de cancelamento registrado.").arg(key)}});

    const QString eventId = QStringLiteral("EVT") + key + QLatin1String(api::kCancellationEvent) + sequence;
    // Built like the NFS-e in IssueDps: infEvento stays open, the signed request is embedded with
    // its own signature, and the closing tags follow. The server then signs infEvento by its Id.
    const QByteArray document =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><evento xmlns=\"%1\" versao=\"1.00\"><infEvento Id=\"%2\">"
                       "<verAplic>%3</verAplic><ambGer>2</ambGer><nSeqEvento>1</nSeqEvento><dhProc>%4</dhProc><nDFe>%5</nDFe>")
            .arg(QLatin1String(kNamespace), eventId, E(m_settings.appVersion), Now())
            .arg(n->number)
            .toUtf8() +
        RootElement(xml) + "</infEvento></evento>";
    QByteArray event;
    try {
        event = SignEnveloped(document, eventId.toLatin1(), m_settings.signer);
    } catch (const ENacionalError &e) {
        std::fprintf(stderr, "nfse-nacional: não foi possível assinar o evento: %s\n", e.what());
        return Errors(500, {{QStringLiteral("E9999"), QStringLiteral("Falha interna ao registrar o evento.")}});
    }
    if (const QStringList invalid = m_event.Validate(event); !invalid.isEmpty()) {
        std::fprintf(stderr, "nfse-nacional: evento gerado fora do esquema: %s\n", qPrintable(invalid.join(u' ')));
        return Errors(500, {{QStringLiteral("E9999"), QStringLiteral("Falha interna ao registrar o evento: %1").arg(invalid.join(u' '))}});
    }
    // Hands the reason and the signed event to the store in one call. GetEvent later serves the
    // event from the stored record, and Danfse reads the cancelled mark there.
    if (!m_store.Cancel(key, f.value(QStringLiteral("infPedReg/e101101/cMotivo")), event, why)) {
        std::fprintf(stderr, "nfse-nacional: %s\n", qPrintable(why));
        return Errors(503, {{QStringLiteral("E9998"), QStringLiteral("Serviço indisponível: o evento não foi registrado.")}});
    }
    return Json(201, {{QLatin1String(api::kAccessKey), key}, {QLatin1String(api::kEventXml), QString::fromLatin1(GzipBase64(event))}});
}

// Fills the PDF from the stored record and does not parse the XML again, so a field printed here
// has to be saved by IssueDps first.
StandInReply NacionalServer::Danfse(const QString &key)
{
    const NacionalNfse *n = m_store.ByAccessKey(key);
    if (!n)
        return Errors(404, {{QString::fromLatin1(api::kErrNotFound), QStringLiteral("NFS-e de chave de acesso %1 não encontrada.").arg(key)}});
    NfseDocument doc;
    doc.nfseNumber = QString::number(n->number);
    doc.verificationCode = key; // the national NFS-e is checked by its access key
    doc.issued = QDateTime::fromString(n->processedAt, Qt::ISODate);
    doc.competence = n->competence;
    doc.rpsSeries = n->series;
    doc.rpsNumber = QString::number(n->dpsNumber);
    doc.amountCents = n->amountCents;
    doc.serviceText = n->serviceText;
    doc.environment = QStringLiteral("4"); // a stand-in: "SEM VALOR FISCAL - SERVIÇO SUBSTITUTO"
    doc.printLink = AdnUrl() + QStringLiteral("/danfse/") + key;
    doc.providerName = n->providerName;
    doc.providerCnpj = n->providerTaxId;
    doc.providerMunicipalReg = n->providerMunicipalReg;
    // Name and registration come from the record as issued, but the address is read from the
    // current register. For a provider no longer listed there, address and city are left unset and
    // the PDF is still attempted.
    const auto provider = m_settings.providers.constFind(n->providerTaxId);
    if (provider != m_settings.providers.cend()) {
        doc.providerAddress = QStringLiteral("%1, %2 - %3").arg(provider->street, provider->number, provider->district);
        doc.providerCity = QStringLiteral("%1 - %2").arg(CityName(provider->cityIbge), provider->state);
    }
    doc.clientName = n->clientName;
    doc.clientTaxId = n->clientTaxId;
    doc.clientEmail = n->clientEmail;
    // Puts the cancellation notice in front of the service text of this copy; the stored text
    // stays unchanged.
    if (n->cancelled)
        doc.serviceText = QStringLiteral("NFS-e CANCELADA. ") + doc.serviceText;
    try {
        // A rendering failure is caught so that the caller gets the usual JSON error with 503 in
        // place of a PDF.
        return {200, "application/pdf", NfsePdf::Render(doc)};
    } catch (const EPdfFailure &e) {
        std::fprintf(stderr, "nfse-nacional: %s\n", e.what());
        return Errors(503, {{QStringLiteral("E9998"), QStringLiteral("DANFSe indisponível no momento.")}});
    }
}
