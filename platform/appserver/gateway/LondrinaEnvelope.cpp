// Writing and reading the envelopes of Londrina's NFS-e web service.
#include "platform/appserver/gateway/LondrinaEnvelope.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace Londrina {

namespace {

constexpr char kSoapEnv[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr char kSoapEnc[] = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr char kXsd[] = "http://www.w3.org/2001/XMLSchema";
constexpr char kXsi[] = "http://www.w3.org/2001/XMLSchema-instance";
constexpr int kMaxDepth = 32;

QString Digits(const QString &text)
{
    QString out;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9')
            out.append(c);
    return out;
}

// Which namespaces a document declares: an operation's every one it types with, a
// fault only the envelope's.
enum class Namespaces { Encoded, EnvelopeOnly };

// A SOAP document up to its open Body; `body` writes what goes inside it.
template <typename Body>
QByteArray SoapDocument(Namespaces namespaces, Body &&body)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeNamespace(QLatin1String(kSoapEnv), QStringLiteral("SOAP-ENV"));
    if (namespaces == Namespaces::Encoded) {
        xml.writeNamespace(QLatin1String(kSoapEnc), QStringLiteral("SOAP-ENC"));
        xml.writeNamespace(QLatin1String(kXsd), QStringLiteral("xsd"));
        xml.writeNamespace(QLatin1String(kXsi), QStringLiteral("xsi"));
        xml.writeNamespace(QLatin1String(kNamespace), QStringLiteral("tns"));
    }
    xml.writeStartElement(QLatin1String(kSoapEnv), QStringLiteral("Envelope"));
    xml.writeStartElement(QLatin1String(kSoapEnv), QStringLiteral("Body"));
    body(xml);
    xml.writeEndDocument();
    return out;
}

// The envelope around one operation element; `body` writes what goes inside it.
template <typename Body>
QByteArray Envelope(const QString &element, Body &&body)
{
    return SoapDocument(Namespaces::Encoded, [&](QXmlStreamWriter &xml) {
        xml.writeStartElement(QLatin1String(kNamespace), element);
        xml.writeAttribute(QLatin1String(kSoapEnv), QStringLiteral("encodingStyle"), QLatin1String(kSoapEnc));
        body(xml);
    });
}

// A typed value of an rpc/encoded message: <name xsi:type="xsd:string">value</name>.
void Value(QXmlStreamWriter &xml, const QString &name, const QString &value,
           const QString &type = QStringLiteral("xsd:string"))
{
    xml.writeStartElement(name);
    xml.writeAttribute(QLatin1String(kXsi), QStringLiteral("type"), type);
    xml.writeCharacters(value);
    xml.writeEndElement();
}

void StartStruct(QXmlStreamWriter &xml, const QString &name, const QString &type)
{
    xml.writeStartElement(name);
    xml.writeAttribute(QLatin1String(kXsi), QStringLiteral("type"), QStringLiteral("tns:") + type);
}

void LoginFields(QXmlStreamWriter &xml, const Login &login)
{
    Value(xml, QStringLiteral("ccm"), login.ccm);
    Value(xml, QStringLiteral("cnpj"), login.cnpj);
    Value(xml, QStringLiteral("cpf"), login.cpf);
    Value(xml, QStringLiteral("senha"), login.password);
}

QString TwoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QChar(u'0')); }

bool IsWarningText(const QString &errorText)
{
    const QString t = errorText.trimmed();
    return t.isEmpty() || t.compare(u"Sem erros", Qt::CaseInsensitive) == 0;
}

QList<GatewayMessage> ReadMessages(const Node &response)
{
    QList<GatewayMessage> messages;
    const Node *list = response.Child(u"DescricaoErros");
    if (!list)
        return messages;
    for (const Node &item : list->children) {
        GatewayMessage m;
        m.code = item.Text(u"id");
        const QString process = item.Text(u"DescricaoProcesso");
        const QString error = item.Text(u"DescricaoErro");
        m.warning = IsWarningText(error);
        m.text = m.warning ? process : error;
        if (m.code.isEmpty() && m.text.isEmpty())
            continue;
        messages << m;
    }
    return messages;
}

void WriteMessages(QXmlStreamWriter &xml, Operation operation, const QList<GatewayMessage> &messages)
{
    xml.writeStartElement(QStringLiteral("DescricaoErros"));
    xml.writeAttribute(QLatin1String(kXsi), QStringLiteral("type"), QStringLiteral("SOAP-ENC:Array"));
    xml.writeAttribute(QLatin1String(kSoapEnc), QStringLiteral("arrayType"),
                       QStringLiteral("tns:tcEstruturaDescricaoErros[%1]").arg(messages.size()));
    for (const GatewayMessage &m : messages) {
        StartStruct(xml, QStringLiteral("item"), QStringLiteral("tcEstruturaDescricaoErros"));
        Value(xml, QStringLiteral("id"), m.code);
        // A warning has no error text: its words go in the process's description.
        Value(xml, QStringLiteral("DescricaoProcesso"), m.warning ? m.text : OperationName(operation));
        Value(xml, QStringLiteral("DescricaoErro"), m.warning ? QStringLiteral("Sem erros") : m.text);
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

const Node &Response(Operation operation, const Node &body)
{
    if (body.name == u"Fault") {
        const QString text = body.Text(u"faultstring");
        throw EBadEnvelope(QStringLiteral("o serviço respondeu com uma falha SOAP (%1): %2")
                               .arg(body.Text(u"faultcode"), text.left(300)).toStdString());
    }
    if (body.name != OperationName(operation) + QStringLiteral("Response"))
        throw EBadEnvelope(QStringLiteral("resposta inesperada <%1> do serviço").arg(body.name.left(60)).toStdString());
    return body;
}

QDateTime ReadMoment(const QString &text)
{
    QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
    if (!moment.isValid())
        moment = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return moment;
}

QDate ReadDate(const QString &text)
{
    QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    if (!date.isValid())
        date = QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
    return date;
}

Node ReadElement(QXmlStreamReader &xml, int depth)
{
    if (depth > kMaxDepth)
        throw EBadEnvelope("XML aninhado além do limite");
    Node node;
    node.name = xml.name().toString();
    QString text;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement())
            node.children << ReadElement(xml, depth + 1);
        else if (xml.isCharacters())
            text += xml.text();
        else if (xml.isEndElement())
            break;
    }
    node.text = text.trimmed();
    return node;
}

} // namespace

QString OperationName(Operation operation)
{
    switch (operation) {
    case Operation::GerarNota: return QStringLiteral("GerarNota");
    case Operation::CancelarNota: return QStringLiteral("CancelarNota");
    case Operation::ConsultarNfse: return QStringLiteral("ConsultarNfseServicoPrestado");
    case Operation::ConsultarRps: return QStringLiteral("ConsultarRpsServicoPrestado");
    }
    return QString();
}

QByteArray SoapAction(Operation operation)
{
    return QByteArray(kNamespace) + '#' + OperationName(operation).toLatin1();
}

std::optional<Operation> OperationFromName(const QString &name)
{
    for (Operation op : {Operation::GerarNota, Operation::CancelarNota, Operation::ConsultarNfse,
                         Operation::ConsultarRps})
        if (OperationName(op) == name)
            return op;
    return std::nullopt;
}

Login Login::Masked() const
{
    Login masked = *this;
    masked.password = QStringLiteral("********");
    return masked;
}

QString CheckRps(const RpsRequest &rps)
{
    const qsizetype length = rps.serviceText.trimmed().size();
    if (length > kMaxDescription)
        return QStringLiteral("Descrição do serviço do RPS %1 série %2 com %3 caracteres: o serviço de NFS-e de "
                              "Londrina aceita no máximo %4. Abrevie a descrição e transmita novamente.")
            .arg(rps.rpsNumber.trimmed(), rps.rpsSeries.trimmed()).arg(length).arg(kMaxDescription);
    return QString();
}

QString ClientType(const RpsRequest &rps)
{
    const QString id = Digits(rps.clientTaxId);
    const QString country = rps.clientCityIbge.trimmed();
    if (rps.clientKind.trimmed().compare(u"F", Qt::CaseInsensitive) == 0 || id.size() == 11)
        return id.isEmpty() ? QStringLiteral("1") : QStringLiteral("2");
    if (country.isEmpty() && id.isEmpty())
        return QStringLiteral("5"); // no Brazilian city nor CNPJ: a company abroad
    return country == QLatin1String(kIbgeLondrina) ? QStringLiteral("3") : QStringLiteral("4");
}

qint64 WithheldIssCents(const RpsRequest &rps)
{
    if (!rps.issWithheld || rps.clientCityIbge.trimmed() == QLatin1String(kIbgeLondrina))
        return 0;
    // Base in centavos times the rate in hundredths of a percent, rounded half up.
    return (rps.baseCents * rps.issRateHundredths + 5000) / 10000;
}

QString DecimalComma(qint64 hundredths)
{
    const bool negative = hundredths < 0;
    const qint64 v = negative ? -hundredths : hundredths;
    return QStringLiteral("%1%2,%3").arg(negative ? QStringLiteral("-") : QString()).arg(v / 100)
        .arg(v % 100, 2, 10, QChar(u'0'));
}

std::optional<qint64> ParseDecimalComma(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return qint64(0);
    const qsizetype comma = t.indexOf(u',');
    const QString whole = comma < 0 ? t : t.left(comma);
    QString cents = comma < 0 ? QString() : t.mid(comma + 1);
    if (cents.size() > 2)
        return std::nullopt;
    while (cents.size() < 2)
        cents.append(u'0');
    bool okWhole = false, okCents = false;
    const qint64 w = whole.toLongLong(&okWhole);
    const qint64 c = cents.toLongLong(&okCents);
    if (!okWhole || !okCents || w < 0 || whole.contains(u'+') || cents.contains(u'-') || cents.contains(u'+'))
        return std::nullopt;
    return w * 100 + c;
}

QByteArray GerarNotaRequest(const Login &login, const RpsRequest &rps)
{
    return Envelope(OperationName(Operation::GerarNota), [&](QXmlStreamWriter &xml) {
        StartStruct(xml, QStringLiteral("DescricaoRps"), QStringLiteral("tcDescricaoRps"));
        LoginFields(xml, login);
        const auto v = [&](const char *name, const QString &value) { Value(xml, QLatin1String(name), value.trimmed()); };
        v("aliquota", DecimalComma(rps.issRateHundredths));
        v("servico", rps.serviceCode);
        v("codigo_obra", rps.workCode);
        v("obra_art", rps.workArt);
        v("situacao", rps.taxSituation);
        v("valor", DecimalComma(rps.amountCents));
        v("base", DecimalComma(rps.baseCents));
        v("ir", DecimalComma(rps.irCents));
        v("pis", DecimalComma(rps.pisCents));
        v("cofins", DecimalComma(rps.cofinsCents));
        v("csll", DecimalComma(rps.csllCents));
        v("inss", DecimalComma(rps.inssCents));
        v("retencao_iss", DecimalComma(WithheldIssCents(rps)));
        v("cod_municipio_prestacao_servico", rps.serviceCityIbge);
        v("cod_pais_prestacao_servico", rps.serviceCountryCode);
        v("cod_municipio_incidencia", rps.incidenceCityIbge);
        v("descricaoNF", rps.serviceText);
        v("tomador_tipo", ClientType(rps));
        v("tomador_cnpj", Digits(rps.clientTaxId));
        v("tomador_email", rps.clientEmail);
        v("tomador_ie", rps.clientStateReg);
        v("tomador_im", rps.clientMunicipalReg);
        v("tomador_razao", rps.clientName);
        v("tomador_endereco", rps.clientStreet);
        v("tomador_numero", rps.clientNumber);
        v("tomador_complemento", rps.clientComplement);
        v("tomador_bairro", rps.clientDistrict);
        v("tomador_CEP", Digits(rps.clientCep));
        v("tomador_cod_cidade", rps.clientCityIbge);
        v("tomador_fone", rps.clientPhone);
        v("tomador_ramal", rps.clientExtension);
        v("tomador_fax", rps.clientFax);
        v("rps_num", rps.rpsNumber);
        v("rps_serie", rps.rpsSeries);
        v("rps_tipo", rps.rpsType);
        const QDate day = rps.rpsIssued.date();
        v("rps_dia", day.isValid() ? TwoDigits(day.day()) : QString());
        v("rps_mes", day.isValid() ? TwoDigits(day.month()) : QString());
        v("rps_ano", day.isValid() ? QString::number(day.year()) : QString());
        v("rps_substituido", QString()); // no substitution through this service
        xml.writeEndElement();
    });
}

QByteArray CancelarNotaRequest(const Login &login, const QString &nfseNumber, const QString &reasonCode,
                               const QString &email)
{
    return Envelope(OperationName(Operation::CancelarNota), [&](QXmlStreamWriter &xml) {
        StartStruct(xml, QStringLiteral("DescricaoCancelaNota"), QStringLiteral("tcDescricaoCancelaNota"));
        LoginFields(xml, login);
        Value(xml, QStringLiteral("nota"), nfseNumber.trimmed());
        Value(xml, QStringLiteral("cod_cancelamento"), reasonCode.trimmed());
        Value(xml, QStringLiteral("email"), email.trimmed());
        xml.writeEndElement();
    });
}

QByteArray ConsultarNfseRequest(const Login &login, const QString &nfseNumber)
{
    return Envelope(OperationName(Operation::ConsultarNfse), [&](QXmlStreamWriter &xml) {
        StartStruct(xml, QStringLiteral("ConsultarNfseServicoPrestadoEnvio"),
                    QStringLiteral("tcConsultarNfseServicoPrestadoEnvio"));
        LoginFields(xml, login);
        Value(xml, QStringLiteral("numero_nfse"), nfseNumber.trimmed());
        xml.writeEndElement();
    });
}

QByteArray ConsultarRpsRequest(const Login &login, const QString &rpsSeries, const QString &rpsNumber)
{
    return Envelope(OperationName(Operation::ConsultarRps), [&](QXmlStreamWriter &xml) {
        StartStruct(xml, QStringLiteral("ConsultarRpsServicoPrestadoEnvio"),
                    QStringLiteral("tcConsultarRpsServicoPrestadoEnvio"));
        LoginFields(xml, login);
        Value(xml, QStringLiteral("rps_num"), rpsNumber.trimmed());
        Value(xml, QStringLiteral("rps_serie"), rpsSeries.trimmed());
        xml.writeEndElement();
    });
}

const Node *Node::Child(QStringView childName) const
{
    for (const Node &child : children)
        if (child.name == childName)
            return &child;
    return nullptr;
}

QString Node::Text(QStringView childName) const
{
    const Node *child = Child(childName);
    return child ? child->text : QString();
}

Node ParseBody(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    std::optional<Node> envelope;
    while (!reader.atEnd()) {
        reader.readNext();
        // A second root element is an error the reader itself reports.
        if (reader.isStartElement() && !envelope)
            envelope = ReadElement(reader, 0);
    }
    if (reader.hasError())
        throw EBadEnvelope(QStringLiteral("XML ilegível (%1, linha %2)")
                               .arg(reader.errorString()).arg(reader.lineNumber()).toStdString());
    if (!envelope || envelope->name != u"Envelope")
        throw EBadEnvelope("a resposta não é um envelope SOAP");
    const Node *body = envelope->Child(u"Body");
    if (!body || body->children.isEmpty())
        throw EBadEnvelope("envelope SOAP sem corpo");
    return body->children.first();
}

NotaReply ReadNotaReply(Operation operation, const Node &body)
{
    const Node &response = Response(operation, body);
    NotaReply reply;
    const Node *retorno = response.Child(u"RetornoNota");
    if (retorno) {
        reply.success = retorno->Text(u"Resultado") == u"1";
        reply.nfseNumber = retorno->Text(u"Nota");
        reply.verificationCode = retorno->Text(u"autenticidade");
        reply.printLink = retorno->Text(u"LinkImpressao");
    }
    reply.messages = ReadMessages(response);
    if (!retorno && reply.messages.isEmpty())
        throw EBadEnvelope("resposta sem RetornoNota nem DescricaoErros");
    return reply;
}

ConsultaReply ReadConsultaReply(Operation operation, const Node &body)
{
    const Node &response = Response(operation, body);
    ConsultaReply reply;
    const Node *retorno = response.Child(u"RetornoNota");
    reply.messages = ReadMessages(response);
    if (!retorno) {
        if (reply.messages.isEmpty())
            throw EBadEnvelope("resposta sem RetornoNota nem DescricaoErros");
        return reply;
    }
    reply.success = retorno->Text(u"Resultado") == u"1";
    const Node *espelho = retorno->Child(u"EspelhoNfse");
    const Node *nfse = espelho ? espelho->Child(u"Nfse") : nullptr;
    if (nfse) {
        NfseView view;
        if (const Node *id = nfse->Child(u"IdentificacaoNfse")) {
            view.number = id->Text(u"Numero");
            view.verificationCode = id->Text(u"CodigoVerificacao");
            view.printLink = id->Text(u"LinkImpressao");
            view.status = id->Text(u"StatusNfse");
        }
        if (const Node *data = nfse->Child(u"DadosNfse")) {
            view.rpsNumber = data->Text(u"RpsNumero");
            view.rpsSeries = data->Text(u"RpsSerie");
            view.issued = ReadMoment(data->Text(u"DataEmissao"));
            view.competence = ReadDate(data->Text(u"Competencia"));
            view.cancelReason = data->Text(u"MotivoCancelamento");
        }
        if (view.number.isEmpty())
            throw EBadEnvelope("espelho de NFS-e sem número");
        reply.nfse = view;
    }
    return reply;
}

Request ReadRequest(const Node &body)
{
    const std::optional<Operation> operation = OperationFromName(body.name);
    if (!operation)
        throw EBadEnvelope(QStringLiteral("operação desconhecida: %1").arg(body.name.left(60)).toStdString());
    Request request;
    request.operation = *operation;
    if (body.children.isEmpty())
        throw EBadEnvelope("requisição sem dados");
    const Node &data = body.children.first();
    request.login = {data.Text(u"ccm"), data.Text(u"cnpj"), data.Text(u"cpf"), data.Text(u"senha")};
    const auto money = [&](const char *name) {
        const std::optional<qint64> value = ParseDecimalComma(data.Text(QString::fromLatin1(name)));
        if (!value)
            throw EBadEnvelope(QStringLiteral("valor inválido em %1: \"%2\"")
                                   .arg(QLatin1String(name), data.Text(QString::fromLatin1(name)).left(30)).toStdString());
        return *value;
    };
    switch (request.operation) {
    case Operation::GerarNota: {
        RpsRequest &r = request.rps;
        const auto t = [&](const char *name) { return data.Text(QString::fromLatin1(name)); };
        r.municipalReg = request.login.ccm;
        r.providerCnpj = request.login.cnpj;
        r.providerCpf = request.login.cpf;
        r.issRateHundredths = int(money("aliquota"));
        r.serviceCode = t("servico");
        r.workCode = t("codigo_obra");
        r.workArt = t("obra_art");
        r.taxSituation = t("situacao");
        r.amountCents = money("valor");
        r.baseCents = money("base");
        r.irCents = money("ir");
        r.pisCents = money("pis");
        r.cofinsCents = money("cofins");
        r.csllCents = money("csll");
        r.inssCents = money("inss");
        r.issWithheld = money("retencao_iss") > 0;
        r.serviceCityIbge = t("cod_municipio_prestacao_servico");
        r.serviceCountryCode = t("cod_pais_prestacao_servico");
        r.incidenceCityIbge = t("cod_municipio_incidencia");
        r.serviceText = t("descricaoNF");
        const QString type = t("tomador_tipo");
        r.clientKind = (type == u"1" || type == u"2") ? QStringLiteral("F") : QStringLiteral("J");
        r.clientTaxId = t("tomador_cnpj");
        r.clientEmail = t("tomador_email");
        r.clientStateReg = t("tomador_ie");
        r.clientMunicipalReg = t("tomador_im");
        r.clientName = t("tomador_razao");
        r.clientStreet = t("tomador_endereco");
        r.clientNumber = t("tomador_numero");
        r.clientComplement = t("tomador_complemento");
        r.clientDistrict = t("tomador_bairro");
        r.clientCep = t("tomador_CEP");
        r.clientCityIbge = t("tomador_cod_cidade");
        r.clientPhone = t("tomador_fone");
        r.clientExtension = t("tomador_ramal");
        r.clientFax = t("tomador_fax");
        r.rpsNumber = t("rps_num");
        r.rpsSeries = t("rps_serie");
        r.rpsType = t("rps_tipo");
        const QDate day(t("rps_ano").toInt(), t("rps_mes").toInt(), t("rps_dia").toInt());
        if (day.isValid()) {
            r.rpsIssued = QDateTime(day, QTime(0, 0));
            r.competence = day;
        }
        break;
    }
    case Operation::CancelarNota:
        request.nfseNumber = data.Text(u"nota");
        request.reasonCode = data.Text(u"cod_cancelamento");
        request.email = data.Text(u"email");
        break;
    case Operation::ConsultarNfse:
        request.nfseNumber = data.Text(u"numero_nfse");
        break;
    case Operation::ConsultarRps:
        request.rpsNumber = data.Text(u"rps_num");
        request.rpsSeries = data.Text(u"rps_serie");
        break;
    }
    return request;
}

namespace {

// The reply envelope: <tns:<Operation>Response> with what `body` writes.
template <typename Body>
QByteArray ReplyEnvelope(Operation operation, Body &&body)
{
    return Envelope(OperationName(operation) + QStringLiteral("Response"), std::forward<Body>(body));
}

} // namespace

QByteArray NotaReplyEnvelope(Operation operation, const NotaReply &reply)
{
    return ReplyEnvelope(operation, [&](QXmlStreamWriter &xml) {
        StartStruct(xml, QStringLiteral("RetornoNota"), QStringLiteral("tcRetornoNota"));
        Value(xml, QStringLiteral("Resultado"), reply.success ? QStringLiteral("1") : QStringLiteral("0"),
              QStringLiteral("xsd:int"));
        Value(xml, QStringLiteral("Nota"), reply.nfseNumber);
        Value(xml, QStringLiteral("autenticidade"), reply.verificationCode);
        Value(xml, QStringLiteral("LinkImpressao"), reply.printLink);
        xml.writeEndElement();
        WriteMessages(xml, operation, reply.messages);
    });
}

QByteArray ConsultaReplyEnvelope(Operation operation, const ConsultaReply &reply)
{
    return ReplyEnvelope(operation, [&](QXmlStreamWriter &xml) {
        StartStruct(xml, QStringLiteral("RetornoNota"), QStringLiteral("tcRetornoNota"));
        Value(xml, QStringLiteral("Resultado"), reply.success ? QStringLiteral("1") : QStringLiteral("0"),
              QStringLiteral("xsd:int"));
        if (reply.nfse) {
            const NfseView &n = *reply.nfse;
            StartStruct(xml, QStringLiteral("EspelhoNfse"), QStringLiteral("tcEspelhoNfse"));
            StartStruct(xml, QStringLiteral("Nfse"), QStringLiteral("tcNfse"));
            StartStruct(xml, QStringLiteral("IdentificacaoNfse"), QStringLiteral("tcIdentificacaoNfse"));
            Value(xml, QStringLiteral("Numero"), n.number);
            Value(xml, QStringLiteral("CodigoVerificacao"), n.verificationCode);
            Value(xml, QStringLiteral("LinkImpressao"), n.printLink);
            Value(xml, QStringLiteral("StatusNfse"), n.status, QStringLiteral("xsd:int"));
            xml.writeEndElement();
            StartStruct(xml, QStringLiteral("DadosNfse"), QStringLiteral("tcDadosNfse"));
            Value(xml, QStringLiteral("RpsNumero"), n.rpsNumber);
            Value(xml, QStringLiteral("RpsSerie"), n.rpsSeries);
            Value(xml, QStringLiteral("DataEmissao"), n.issued.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                  QStringLiteral("xsd:dateTime"));
            Value(xml, QStringLiteral("Competencia"), n.competence.toString(Qt::ISODate), QStringLiteral("xsd:date"));
            Value(xml, QStringLiteral("MotivoCancelamento"), n.cancelReason);
            xml.writeEndElement();
            xml.writeEndElement();
            xml.writeEndElement();
        }
        xml.writeEndElement();
        WriteMessages(xml, operation, reply.messages);
    });
}

QByteArray FaultEnvelope(const QString &code, const QString &text)
{
    return SoapDocument(Namespaces::EnvelopeOnly, [&](QXmlStreamWriter &xml) {
        xml.writeStartElement(QLatin1String(kSoapEnv), QStringLiteral("Fault"));
        xml.writeTextElement(QStringLiteral("faultcode"), code);
        xml.writeTextElement(QStringLiteral("faultstring"), text);
    });
}

} // namespace Londrina
