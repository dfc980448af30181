#pragma once
// The SOAP envelopes of Londrina's own NFS-e web service (version 1.03, SOAP 1.1,
// rpc/encoded): the four requests the client sends and the replies the service gives,
// written and read here for both sides, the client (LondrinaGateway) and the stand-in
// of the municipality (nfse-municipio), so that the two can never drift apart.
//
// Requests name their elements exactly as the service's types do and in its order;
// values carry a decimal comma. Replies carry xsi:type annotations and SOAP-ENC arrays,
// as the service's own do; the reader ignores both and goes by local names only, so it
// takes any prefix the service chooses.
#include "platform/appserver/gateway/MunicipalGateway.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace Londrina {

inline constexpr char kNamespace[] = "http://iss.londrina.pr.gov.br/ws/v1_03";
inline constexpr char kIbgeLondrina[] = "4113700";
inline constexpr int kMaxDescription = 150; // descricaoNF
inline constexpr int kMaxPassword = 10;

// The service's operations; the SOAPAction header is "<namespace>#<name>".
enum class Operation { GerarNota, CancelarNota, ConsultarNfse, ConsultarRps };
QString OperationName(Operation operation);
QByteArray SoapAction(Operation operation);
std::optional<Operation> OperationFromName(const QString &name);

// The login that goes in every call: the provider's municipal registration (ccm), its
// CNPJ or CPF (one of them) and the password of the web service.
struct Login {
    QString ccm;
    QString cnpj;
    QString cpf;
    QString password;
    // The same login with the password replaced, for what is stored or shown.
    Login Masked() const;
};

// A Portuguese text when the RPS cannot be sent as it stands (a description longer
// than the service takes); empty when it can.
QString CheckRps(const RpsRequest &rps);

// tomador_tipo of the service: 1 person not identified, 2 person, 3 company of
// Londrina, 4 company of another municipality, 5 company abroad.
QString ClientType(const RpsRequest &rps);

// The ISS withheld as the service takes it: the amount, only when the client is not
// from Londrina (the municipality collects it from its own clients otherwise).
qint64 WithheldIssCents(const RpsRequest &rps);

// "1234,56" from centavos; "2,00" from hundredths of a percent.
QString DecimalComma(qint64 hundredths);
// The inverse; nullopt when the text is not such a number.
std::optional<qint64> ParseDecimalComma(const QString &text);

// Requests.
QByteArray GerarNotaRequest(const Login &login, const RpsRequest &rps);
QByteArray CancelarNotaRequest(const Login &login, const QString &nfseNumber, const QString &reasonCode,
                               const QString &email = QString());
QByteArray ConsultarNfseRequest(const Login &login, const QString &nfseNumber);
QByteArray ConsultarRpsRequest(const Login &login, const QString &rpsSeries, const QString &rpsNumber);

// An element of a parsed envelope: local name, text (trimmed), children in order.
struct Node {
    QString name;
    QString text;
    QList<Node> children;
    const Node *Child(QStringView childName) const; // first child of that name, or null
    QString Text(QStringView childName) const;      // its text, or empty
};

// Unreadable XML, or XML that is not a SOAP envelope. what() is Portuguese.
class EBadEnvelope : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The first element inside the SOAP Body of `xml`: the operation of a request, the
// response of a reply or a Fault. Throws EBadEnvelope.
Node ParseBody(const QByteArray &xml);

// What a reply of GerarNota or CancelarNota says.
struct NotaReply {
    bool success = false;       // Resultado "1"
    QString nfseNumber;         // Nota
    QString verificationCode;   // autenticidade
    QString printLink;          // LinkImpressao
    QList<GatewayMessage> messages; // DescricaoErros: errors, and warnings (no error text)
};

// What a reply of the two look-ups says: the NFS-e (EspelhoNfse) when there is one.
struct NfseView {
    QString number;            // IdentificacaoNfse/Numero
    QString verificationCode;  // IdentificacaoNfse/CodigoVerificacao
    QString printLink;         // IdentificacaoNfse/LinkImpressao
    QString status;            // IdentificacaoNfse/StatusNfse: "1" normal, "2" cancelled
    QString rpsNumber, rpsSeries; // DadosNfse/RpsNumero, RpsSerie
    QDateTime issued;          // DadosNfse/DataEmissao
    QDate competence;          // DadosNfse/Competencia
    QString cancelReason;      // DadosNfse/MotivoCancelamento, when cancelled
};
struct ConsultaReply {
    bool success = false;
    std::optional<NfseView> nfse;
    QList<GatewayMessage> messages;
};

// The reply of `operation` in `body` (ParseBody's result). Throws EBadEnvelope for a
// Fault (with its text) or a reply that is not the operation's.
NotaReply ReadNotaReply(Operation operation, const Node &body);
ConsultaReply ReadConsultaReply(Operation operation, const Node &body);

// The stand-in's side: what a request carries, and the replies it writes.
struct Request {
    Operation operation = Operation::GerarNota;
    Login login;
    RpsRequest rps;           // GerarNota
    QString nfseNumber;       // CancelarNota, ConsultarNfse
    QString reasonCode;       // CancelarNota
    QString email;            // CancelarNota
    QString rpsSeries, rpsNumber; // ConsultarRps
};
// Throws EBadEnvelope when `body` is no request of the service, or a value does not
// read as its type.
Request ReadRequest(const Node &body);

QByteArray NotaReplyEnvelope(Operation operation, const NotaReply &reply);
QByteArray ConsultaReplyEnvelope(Operation operation, const ConsultaReply &reply);
// A SOAP 1.1 Fault ("SOAP-ENV:Client" or "SOAP-ENV:Server").
QByteArray FaultEnvelope(const QString &code, const QString &text);

} // namespace Londrina
