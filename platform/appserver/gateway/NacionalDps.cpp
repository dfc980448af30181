// The national standard's DPS and cancellation event, and what the gateway reads of
// the service's NFS-e and events; see NacionalDps.h.
#include "platform/appserver/gateway/NacionalDps.h"

#include "platform/nacional/DpsId.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace Nacional {

namespace {

// Builds the DPS and the cancellation request as XML in memory, and picks out of the service's XML
// the few fields the gateway needs. BuildDps checks the registration and the RPS, then
// WriteClient, WriteService and WriteValues append their parts to the same Writer, so the order of
// the calls is the order of the elements. A value the document cannot do without ends in
// Incomplete, and the half-written XML is dropped as EDpsIncomplete unwinds. ReadNfse and
// ReadEventReason share Flatten. Nothing is signed or sent here, and no document is kept between
// calls.
constexpr char kBrazil[] = "1058"; // the country code of the invoices (BACEN table)

// Keeps ASCII digits only: isDigit() also accepts the digits of other scripts, which the bound of
// 128 shuts out. Punctuation goes, so "08.02.01" gives "080201". Comparing the result with its
// input is how the checks below test for "digits and nothing else".
QString DigitsOf(const QString &text)
{
    QString digits;
    for (const QChar c : text)
        if (c.isDigit() && c.unicode() < 128)
            digits += c;
    return digits;
}

// Form only: seven digits, with no look-up of whether such a municipality exists.
bool IsIbge(const QString &code) { return code.size() == 7 && DigitsOf(code) == code; }

// Never returns, so a check can call it and the code after may rely on the value. The text is
// stored as UTF-8, accents included.
[[noreturn]] void Incomplete(const QString &why) { throw EDpsIncomplete(why.toStdString()); }

// Text as the layout takes it: no control characters, blanks collapsed, at most
// `limit` characters.
QString Clean(const QString &text, int limit)
{
    // A blank is only remembered here and written when a visible character follows, so leading and
    // trailing blanks vanish and a run becomes one space: " Rua \t\n A " gives "Rua A". The limit
    // is applied last, to the collapsed text.
    QString out;
    out.reserve(text.size());
    bool blank = false;
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control) {
            blank = !out.isEmpty();
            continue;
        }
        if (blank)
            out += u' ';
        blank = false;
        out += c;
    }
    return out.left(limit);
}

// Thin layer over QXmlStreamWriter that appends to the caller's byte array as each call is made.
// The array must outlive the Writer, and each Start needs its End. Escaping of characters such as
// & and < is left to Qt.
class Writer {
public:
    // No indentation or line breaks, so the document holds no white space between elements.
    explicit Writer(QByteArray &out) : m_xml(&out) { m_xml.setAutoFormatting(false); }
    void Start(const char *name) { m_xml.writeStartElement(QString::fromLatin1(name)); }
    void End() { m_xml.writeEndElement(); }
    void Text(const char *name, const QString &value) { m_xml.writeTextElement(QString::fromLatin1(name), value); }
    void Optional(const char *name, const QString &value)
    {
        // An empty value leaves the element out altogether instead of writing an empty one.
        if (!value.isEmpty())
            Text(name, value);
    }
    QXmlStreamWriter &Raw() { return m_xml; }

private:
    QXmlStreamWriter m_xml;
};

// Whatever is not 11 digits long is labelled CNPJ, so callers must have settled that the length is
// 11 or 14.
void WriteTaxId(Writer &w, const QString &digits)
{
    w.Text(digits.size() == 11 ? "CPF" : "CNPJ", digits);
}

// The client (toma): left out when the invoice has no CNPJ or CPF, as for a consumer
// who is not identified.
void WriteClient(Writer &w, const RpsRequest &rps)
{
    const QString taxId = DigitsOf(rps.clientTaxId);
    const QString name = Clean(rps.clientName, 300);
    // Only an unidentified consumer (no name, no tax id) may go without toma: a named
    // client left out would make an NFS-e that has lost its client.
    if (taxId.isEmpty() && name.isEmpty())
        return;
    if (taxId.isEmpty())
        Incomplete(QStringLiteral("o CNPJ/CPF do tomador \"%1\" não foi informado (NOTAFISCAL.NRINSJURNF); tomador "
                                  "estrangeiro, com NIF e endereço no exterior, ainda não é emitido por este sistema.")
                       .arg(name.left(60)));
    if (taxId.size() != 11 && taxId.size() != 14)
        Incomplete(QStringLiteral("o CNPJ/CPF do tomador (%1) não tem 14 nem 11 dígitos (NOTAFISCAL.NRINSJURNF).")
                       .arg(taxId.left(20)));
    // Reached only with a valid tax id, so a client known by number alone is refused too.
    if (name.isEmpty())
        Incomplete(QStringLiteral("o nome do tomador não foi informado (NOTAFISCAL.NMRAZSOCCLIE)."));
    w.Start("toma");
    WriteTaxId(w, taxId);
    w.Optional("IM", Clean(rps.clientMunicipalReg, 15));
    w.Text("xNome", name);
    // The address goes whole or not at all: the layout needs street, number and district.
    const QString cep = DigitsOf(rps.clientCep);
    const QString street = Clean(rps.clientStreet, 255), district = Clean(rps.clientDistrict, 60);
    // A city code without 7 digits, a CEP without 8, or a blank street or district drops the
    // address silently; the DPS still goes out with the client's name and tax id.
    if (IsIbge(rps.clientCityIbge) && cep.size() == 8 && !street.isEmpty() && !district.isEmpty()) {
        w.Start("end");
        w.Start("endNac");
        w.Text("cMun", rps.clientCityIbge);
        w.Text("CEP", cep);
        w.End();
        w.Text("xLgr", street);
        // A missing house number does not cost the client the address: it is written as "S/N".
        const QString number = Clean(rps.clientNumber, 60);
        w.Text("nro", number.isEmpty() ? QStringLiteral("S/N") : number);
        w.Optional("xCpl", Clean(rps.clientComplement, 156));
        w.Text("xBairro", district);
        w.End();
    }
    // The phone is optional, so one with fewer than 6 or more than 20 digits is left out, not
    // refused.
    const QString phone = DigitsOf(rps.clientPhone);
    if (phone.size() >= 6 && phone.size() <= 20)
        w.Text("fone", phone);
    // The first address only: the layout takes one.
    const QString email = rps.clientEmail.section(QRegularExpression(QStringLiteral("[;,]")), 0, 0).trimmed();
    // Too long an e-mail is dropped whole, since a cut one would be another address.
    if (!email.isEmpty() && email.size() <= 80)
        w.Text("email", email);
    w.End();
}

// Makes all its checks before opening serv. The place, the national code and the description are
// required and refused when missing; the NBS code is optional.
void WriteService(Writer &w, const RpsRequest &rps, const DpsProvider &provider)
{
    // An empty country counts as Brazil; any code other than kBrazil is refused.
    const QString country = rps.serviceCountryCode.trimmed();
    if (!country.isEmpty() && country != QLatin1String(kBrazil))
        Incomplete(QStringLiteral("serviço prestado no exterior (país %1): a emissão pelo padrão nacional ainda não "
                                  "é feita por este sistema.").arg(country.left(4)));
    // Without a place of its own, the service is taken as rendered in the registration's
    // municipality.
    const QString place = rps.serviceCityIbge.trimmed().isEmpty() ? provider.cityIbge : rps.serviceCityIbge.trimmed();
    if (!IsIbge(place))
        Incomplete(QStringLiteral("o município da prestação do serviço (%1) não é um código IBGE de 7 dígitos "
                                  "(NOTAFISCAL.CDMUNICIBGESERV).").arg(place.left(10)));
    const QString code = NationalServiceCode(rps);
    if (code.isEmpty())
        Incomplete(QStringLiteral("o código de tributação nacional do serviço não foi informado e não se deduz do "
                                  "item \"%1\" (NOTAFISCAL.CDTRIBNACNFSE, 6 dígitos).").arg(rps.serviceCode.left(10)));
    const QString text = Clean(rps.serviceText, 2000);
    if (text.isEmpty())
        Incomplete(QStringLiteral("a discriminação do serviço não foi informada (NOTAFISCAL.DSDISCRIMSERV)."));
    w.Start("serv");
    w.Start("locPrest");
    w.Text("cLocPrestacao", place);
    w.End();
    w.Start("cServ");
    w.Text("cTribNac", code);
    w.Text("xDescServ", text);
    const QString nbs = DigitsOf(rps.nbsCode);
    // An NBS code that does not have exactly 9 digits is left out without an error.
    if (nbs.size() == 9)
        w.Text("cNBS", nbs);
    w.End();
    w.End();
}

// Writes the service amount and then the trib group: municipal tax, federal withholdings, total
// taxes. Amounts arrive in centavos and go through Money.
void WriteValues(Writer &w, const RpsRequest &rps)
{
    if (rps.amountCents <= 0)
        Incomplete(QStringLiteral("o valor dos serviços deve ser maior que zero (NOTAFISCAL.VRNOTAFISC)."));
    w.Start("valores");
    w.Start("vServPrest");
    w.Text("vServ", Money(rps.amountCents));
    w.End();
    w.Start("trib");
    w.Start("tribMun");
    // 1: a taxable operation. The rate is the one the national system keeps for the
    // municipality of incidence: it is not sent.
    w.Text("tribISSQN", QStringLiteral("1"));
    // "2" when the client withholds the ISS, "1" when not.
    w.Text("tpRetISSQN", rps.issWithheld ? QStringLiteral("2") : QStringLiteral("1"));
    w.End();
    const bool pisCofins = rps.pisCents > 0 || rps.cofinsCents > 0;
    // tribNac appears only when at least one federal amount is above zero, so that the group is
    // never written empty. Zero and negative amounts count as absent, here and for each element
    // inside.
    if (pisCofins || rps.inssCents > 0 || rps.irCents > 0 || rps.csllCents > 0) {
        w.Start("tribNac");
        if (pisCofins) {
            // The invoice's PIS and COFINS are withholdings on a taxable operation.
            w.Start("piscofins");
            w.Text("CST", QStringLiteral("01"));
            if (rps.pisCents > 0)
                w.Text("vPis", Money(rps.pisCents));
            if (rps.cofinsCents > 0)
                w.Text("vCofins", Money(rps.cofinsCents));
            w.Text("tpRetPisCofins", QStringLiteral("1"));
            w.End();
        }
        if (rps.inssCents > 0)
            w.Text("vRetCP", Money(rps.inssCents));
        if (rps.irCents > 0)
            w.Text("vRetIRRF", Money(rps.irCents));
        if (rps.csllCents > 0)
            w.Text("vRetCSLL", Money(rps.csllCents));
        w.End();
    }
    // No estimate of the total taxes (indTotTrib 0).
    w.Start("totTrib");
    w.Text("indTotTrib", QStringLiteral("0"));
    w.End();
    w.End();
    w.End();
}

} // namespace

QString NationalServiceCode(const RpsRequest &rps)
{
    // A code of its own with digits, but not six of them, gives an empty result instead of falling
    // back to the item: a mistyped code must not be silently replaced by a deduced one. Only a
    // code without any digit lets the item decide.
    const QString own = DigitsOf(rps.nationalServiceCode);
    if (own.size() == 6)
        return own;
    if (!own.isEmpty())
        return {};
    // "08.02" (item 8, subitem 02): the national breakdown 01 of that subitem.
    static const QRegularExpression item(QStringLiteral("^\\s*(\\d{1,2})\\.(\\d{2})\\s*$"));
    const QRegularExpressionMatch m = item.match(rps.serviceCode);
    if (!m.hasMatch())
        return {};
    // One-digit items are padded, so "8.02" and "08.02" both give "080201". The subitem needs both
    // digits: "8.2" does not match and gives nothing.
    return m.captured(1).rightJustified(2, u'0') + m.captured(2) + QStringLiteral("01");
}

QString DpsNumber(const QString &rpsNumber)
{
    // Anything besides digits, such as "12A", is rejected, not stripped: dropping the letter would
    // give the number of another RPS.
    const QString trimmed = rpsNumber.trimmed();
    if (trimmed.isEmpty() || DigitsOf(trimmed) != trimmed)
        return {};
    QString digits = trimmed;
    // "000123" becomes "123", and "000" becomes empty, which is how BuildDps comes to refuse zero.
    // The limit of 15 applies after the zeros are gone, and keeps the number within the 64 bits of
    // toLongLong there.
    while (digits.startsWith(u'0'))
        digits.remove(0, 1);
    return digits.size() <= 15 ? digits : QString();
}

QString DateTimeText(const QDateTime &when)
{
    // The offset is in seconds and its sign is written apart: -10800 gives 180 minutes, then
    // "-03:00". Working on the absolute value keeps the division and remainder positive.
    const int offset = when.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+')
           + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QChar(u'0')).arg(minutes % 60, 2, 10, QChar(u'0'));
}

QString Money(qint64 cents)
{
    // The sign is taken off first because -5 / 100 is 0 and would lose it: -5 gives "-0.05".
    // Integer arithmetic throughout, so no rounding.
    const QString sign = cents < 0 ? QStringLiteral("-") : QString();
    const qint64 v = cents < 0 ? -cents : cents;
    return sign + QString::number(v / 100) + u'.' + QStringLiteral("%1").arg(v % 100, 2, 10, QChar(u'0'));
}

// The checks up to the DPS id come before any XML; those of client, service and values run while
// it is being written. Either way the caller gets a full document or an exception.
Dps BuildDps(const RpsRequest &rps, const DpsProvider &provider)
{
    if (!IsIbge(provider.cityIbge))
        Incomplete(QStringLiteral("o município da inscrição municipal %1 não tem código IBGE (MUNICIPIO.CDMUNICIBGE).")
                       .arg(rps.municipalReg.trimmed()));
    if (provider.environment != u"1" && provider.environment != u"2")
        Incomplete(QStringLiteral("a inscrição municipal %1 não tem ambiente de NFS-e definido (IDAMBTRABNFSE: 1 "
                                  "produção ou 2 homologação).").arg(rps.municipalReg.trimmed()));
    static const QStringList simples = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    if (!simples.contains(provider.simplesNacional))
        Incomplete(QStringLiteral("a situação da inscrição municipal %1 no Simples Nacional não foi informada "
                                  "(INSCRMUNIC.IDOPSIMPNAC: 1 não optante, 2 MEI, 3 ME/EPP).")
                       .arg(rps.municipalReg.trimmed()));
    // An empty regime means "0". The length is checked first because the comparison is textual:
    // "12" would otherwise pass as lying between "0" and "6".
    const QString special = provider.specialRegime.isEmpty() ? QStringLiteral("0") : provider.specialRegime;
    if (special.size() != 1 || special < u"0" || special > u"6")
        Incomplete(QStringLiteral("regime especial de tributação inválido na inscrição municipal %1 "
                                  "(INSCRMUNIC.IDREGESPTRIB: 0 a 6).").arg(rps.municipalReg.trimmed()));
    // The CPF counts only when the CNPJ is empty; a CNPJ of the wrong length is refused even if a
    // CPF is there.
    const QString providerId = DigitsOf(rps.providerCnpj.isEmpty() ? rps.providerCpf : rps.providerCnpj);
    if (providerId.size() != 14 && providerId.size() != 11)
        Incomplete(QStringLiteral("o CNPJ da filial emitente não foi informado (FILIAL.NRCNPJFILI)."));
    const QString number = DpsNumber(rps.rpsNumber);
    if (number.isEmpty())
        Incomplete(QStringLiteral("o número do RPS (%1) não é um número de até 15 dígitos maior que zero.")
                       .arg(rps.rpsNumber.trimmed().left(20)));
    if (provider.dpsSeries.isEmpty())
        Incomplete(QStringLiteral("a série de RPS \"%1\" da inscrição municipal %2 não tem série de DPS (tabela "
                                  "SERIEDPS: a série da DPS tem só dígitos).")
                       .arg(rps.rpsSeries.trimmed(), rps.municipalReg.trimmed()));
    // Needed for dhEmi, and for the competence when the RPS brings none.
    if (!rps.rpsIssued.isValid())
        Incomplete(QStringLiteral("o RPS não tem data de emissão (NOTAFISCAL.DTEMISSAORPS)."));

    Dps dps;
    // Failures of DpsId are turned into EDpsIncomplete, so callers have one exception type to
    // handle for an RPS that cannot be written.
    try {
        dps.id = nfse::nacional::DpsId(provider.cityIbge, providerId, provider.dpsSeries, number.toLongLong());
    } catch (const std::exception &failure) {
        Incomplete(QString::fromUtf8(failure.what()));
    }
    const QDate competence = rps.competence.isValid() ? rps.competence : rps.rpsIssued.date();

    // Declared after dps because it writes into dps.xml and must be destroyed before it.
    Writer w(dps.xml);
    w.Raw().writeStartDocument();
    // Comes before the root's start, so Qt puts the declaration on the DPS element.
    w.Raw().writeDefaultNamespace(QString::fromLatin1(kNamespace));
    w.Start("DPS");
    w.Raw().writeAttribute(QStringLiteral("versao"), QString::fromLatin1(kLayoutVersion));
    w.Start("infDPS");
    w.Raw().writeAttribute(QStringLiteral("Id"), dps.id);
    w.Text("tpAmb", provider.environment);
    w.Text("dhEmi", DateTimeText(rps.rpsIssued));
    w.Text("verAplic", QString::fromLatin1(kAppVersion));
    w.Text("serie", provider.dpsSeries);
    w.Text("nDPS", number);
    w.Text("dCompet", competence.toString(Qt::ISODate));
    w.Text("tpEmit", QStringLiteral("1")); // the provider issues
    w.Text("cLocEmi", provider.cityIbge);
    w.Start("prest");
    WriteTaxId(w, providerId);
    w.Optional("IM", Clean(rps.municipalReg, 15));
    w.Start("regTrib");
    w.Text("opSimpNac", provider.simplesNacional);
    // The regime of assessment goes only with "3" (ME/EPP); for the others a value left in the
    // registration is ignored.
    if (provider.simplesNacional == u"3")
        w.Optional("regApTribSN", provider.simplesRegime);
    w.Text("regEspTrib", special);
    w.End();
    w.End();
    WriteClient(w, rps);
    WriteService(w, rps, provider);
    WriteValues(w, rps);
    w.End();
    w.End();
    w.Raw().writeEndDocument();
    return dps;
}

// ReasonOfEvent is the exact inverse: a code added here must be added there, or a cancellation
// would be sent with a reason that cannot be read back.
QString EventReason(const QString &reasonCode)
{
    const QString code = reasonCode.trimmed();
    if (code == u"01")
        return QStringLiteral("1"); // error in issuing
    if (code == u"02")
        return QStringLiteral("2"); // service not rendered
    if (code == u"04")
        return QStringLiteral("9"); // other: a duplicate NFS-e
    return {};
}

// Takes the raw cMotivo that ReadEventReason returns; "9" becomes "04" again.
QString ReasonOfEvent(const QString &cMotivo)
{
    const QString code = cMotivo.trimmed();
    if (code == u"1")
        return QStringLiteral("01");
    if (code == u"2")
        return QStringLiteral("02");
    if (code == u"9")
        return QStringLiteral("04");
    return {};
}

// Checks the reason, the author and the key before writing. The environment goes in as passed, so
// the caller gives "1" or "2".
CancelEvent BuildCancelEvent(const QString &accessKey, const QString &authorTaxId, const QString &environment,
                             const QString &reasonCode, const QString &reasonText, const QDateTime &when)
{
    const QString motive = EventReason(reasonCode);
    if (motive.isEmpty())
        Incomplete(QStringLiteral("código de cancelamento \"%1\" sem correspondente no padrão nacional (use 01, 02 "
                                  "ou 04).").arg(reasonCode.left(10)));
    const QString author = DigitsOf(authorTaxId);
    if (author.size() != 14 && author.size() != 11)
        Incomplete(QStringLiteral("o CNPJ do prestador não foi informado para o pedido de cancelamento."));
    // The key comes bare, as ReadNfse leaves it in accessKey: with the "NFS" prefix it would have
    // 53 characters and be refused.
    if (accessKey.size() != 50 || DigitsOf(accessKey) != accessKey)
        Incomplete(QStringLiteral("a chave de acesso da NFS-e (%1) não tem 50 dígitos.").arg(accessKey.left(60)));
    CancelEvent event;
    // "PRE", the 50 digits of the key, the 6 of the event code and a 3-digit sequence: 62
    // characters. The closing "001" agrees with nPedRegEvento 1 below, and a repeated request for
    // the same NFS-e carries the same id.
    event.id = QStringLiteral("PRE") + accessKey + QString::fromLatin1(kCancelEvent) + QStringLiteral("001");
    Writer w(event.xml);
    w.Raw().writeStartDocument();
    w.Raw().writeDefaultNamespace(QString::fromLatin1(kNamespace));
    w.Start("pedRegEvento");
    w.Raw().writeAttribute(QStringLiteral("versao"), QString::fromLatin1(kLayoutVersion));
    w.Start("infPedReg");
    w.Raw().writeAttribute(QStringLiteral("Id"), event.id);
    w.Text("tpAmb", environment);
    w.Text("verAplic", QString::fromLatin1(kAppVersion));
    w.Text("dhEvento", DateTimeText(when));
    w.Text(author.size() == 11 ? "CPFAutor" : "CNPJAutor", author);
    w.Text("chNFSe", accessKey);
    w.Text("nPedRegEvento", QStringLiteral("1"));
    // The element's name carries the event code, so it must change together with kCancelEvent.
    w.Start("e101101");
    w.Text("xDesc", QStringLiteral("Cancelamento de NFS-e"));
    w.Text("cMotivo", motive);
    w.Text("xMotivo", Clean(reasonText, 255));
    w.End();
    w.End();
    w.End();
    w.Raw().writeEndDocument();
    return event;
}

namespace {

// The text of every element by local name, first occurrence, and the Id attributes
// of the elements named in `ids`.
struct Flat {
    QHash<QString, QString> text;
    QHash<QString, QString> id;
};

// Walks the XML once, keeping the names of the open elements as a stack so that text goes to the
// innermost one. Parents are not recorded: for a name used in several places, the first with text
// wins. An element that is empty or blank gets no entry, and reading it from the map gives an
// empty string.
Flat Flatten(const QByteArray &xml, const QStringList &ids)
{
    Flat flat;
    QXmlStreamReader reader(xml);
    QStringList path;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = reader.name().toString();
            if (ids.contains(name) && !flat.id.contains(name))
                flat.id.insert(name, reader.attributes().value(QStringLiteral("Id")).toString());
            path << name;
        } else if (token == QXmlStreamReader::EndElement) {
            path.removeLast();
        } else if (token == QXmlStreamReader::Characters && !reader.isWhitespace() && !path.isEmpty()) {
            if (!flat.text.contains(path.last()))
                flat.text.insert(path.last(), reader.text().toString().trimmed());
        } else if (token == QXmlStreamReader::DTD) {
            // Refused outright, so no text can come from entities that the document itself
            // declares.
            Incomplete(QStringLiteral("XML com DTD recusado."));
        }
    }
    // The loop also ends at a syntax error or a truncated document; without this test the fields
    // read up to there would pass for a full reading.
    if (reader.hasError())
        Incomplete(QStringLiteral("XML ilegível: %1").arg(reader.errorString().left(200)));
    return flat;
}

} // namespace

// Only the access key and the number are required. Dates that are absent or unreadable come back
// invalid, and the environment and DPS id may be empty, so callers must test them before use.
NfseView ReadNfse(const QByteArray &xml)
{
    const Flat flat = Flatten(xml, {QStringLiteral("infNFSe"), QStringLiteral("infDPS")});
    NfseView view;
    const QString id = flat.id.value(QStringLiteral("infNFSe"));
    // An Id without the "NFS" prefix gives an empty key, which the length check below refuses.
    view.accessKey = id.startsWith(u"NFS") ? id.mid(3) : QString();
    view.number = flat.text.value(QStringLiteral("nNFSe"));
    view.processed = QDateTime::fromString(flat.text.value(QStringLiteral("dhProc")), Qt::ISODate);
    view.competence = QDate::fromString(flat.text.value(QStringLiteral("dCompet")), Qt::ISODate);
    view.environment = flat.text.value(QStringLiteral("ambGer"));
    view.dpsId = flat.id.value(QStringLiteral("infDPS"));
    if (view.accessKey.size() != 50 || DigitsOf(view.accessKey) != view.accessKey)
        Incomplete(QStringLiteral("NFS-e sem chave de acesso de 50 dígitos."));
    if (view.number.isEmpty() || DigitsOf(view.number) != view.number || view.number.size() > 15)
        Incomplete(QStringLiteral("NFS-e sem número."));
    return view;
}

// Returns the service's own code, such as "1"; ReasonOfEvent turns it into ours. Unreadable XML
// throws EDpsIncomplete, while readable XML without cMotivo gives an empty string.
QString ReadEventReason(const QByteArray &xml)
{
    return Flatten(xml, {}).text.value(QStringLiteral("cMotivo"));
}

} // namespace Nacional
