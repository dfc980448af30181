#pragma once
// The JSON of the national API (field names as the service writes them) and the
// error codes nfse-nacional, the stand-in, answers with. Of the codes, E1226
// ("estrutura descompactada mal formada") and E0714 ("arquivo enviado com erro na
// assinatura") are the service's own as found in public material; the others are
// the stand-in's, each for one rule (docs/gateway.md lists them). A client treats
// every code as the service's text for the user and decides nothing on a code: a
// DPS in doubt is settled by HEAD/GET /dps/{id}, never by the error of a retry.
namespace nfse::nacional::api {

// Fields of the requests and replies.
inline constexpr char kDpsXml[] = "dpsXmlGZipB64";
inline constexpr char kNfseXml[] = "nfseXmlGZipB64";
inline constexpr char kEventRequestXml[] = "pedidoRegistroEventoXmlGZipB64";
inline constexpr char kEventXml[] = "eventoXmlGZipB64";
inline constexpr char kAccessKey[] = "chaveAcesso";
inline constexpr char kDpsId[] = "idDps";
inline constexpr char kWarnings[] = "alertas";
inline constexpr char kErrors[] = "erros";
inline constexpr char kCode[] = "Codigo";
inline constexpr char kDescription[] = "Descricao";
inline constexpr char kEnvironment[] = "tipoAmbiente";
inline constexpr char kAppVersion[] = "versaoAplicativo";
inline constexpr char kProcessedAt[] = "dataHoraProcessamento";

// The cancellation event and its reasons (cMotivo).
inline constexpr char kCancellationEvent[] = "101101";
inline constexpr char kReasonIssueError[] = "1";   // erro na emissão
inline constexpr char kReasonNotProvided[] = "2";  // serviço não prestado
inline constexpr char kReasonOther[] = "9";        // outros

// Codes of the stand-in's errors.
inline constexpr char kErrFraming[] = "E1225";        // JSON or GZip/Base64 framing unreadable
inline constexpr char kErrStructure[] = "E1226";      // decompressed content is no well-formed XML
inline constexpr char kErrSchema[] = "E1235";         // fails the official XSD
inline constexpr char kErrSignature[] = "E0714";      // signature does not verify
inline constexpr char kErrSignerCertificate[] = "E0712"; // signer's certificate untrusted or not valid now
inline constexpr char kErrSignerCnpj[] = "E0713";     // signer is not the provider (or the event's author)
inline constexpr char kErrEnvironment[] = "E0003";    // tpAmb is not 2 (restricted production)
inline constexpr char kErrDpsId[] = "E0004";          // Id does not follow from the DPS's fields
inline constexpr char kErrDpsDuplicate[] = "E0008";   // the DPS already became an NFS-e
inline constexpr char kErrProviderUnknown[] = "E0100"; // provider not in the register, or not active
inline constexpr char kErrClientTaxId[] = "E0200";    // client's CNPJ/CPF check digits wrong
inline constexpr char kErrIssueDate[] = "E0300";      // dhEmi in the future, or competence after it
inline constexpr char kErrValue[] = "E0400";          // service value not above zero
inline constexpr char kErrNotFound[] = "E0500";       // no NFS-e / DPS with that key / identifier
inline constexpr char kErrAlreadyCancelled[] = "E0840"; // the NFS-e already has its cancellation
inline constexpr char kErrEventUnsupported[] = "E0841"; // an event other than cancellation
inline constexpr char kErrEventKey[] = "E0842";       // event's chNFSe or Id not the path's key

} // namespace nfse::nacional::api
