#pragma once
// What the module and the application server agree on: the server object's name,
// its methods, the wrapping of every result that CheckResultServ removes, and the
// operation reply of Transmissao and Cancelamento. The wire itself is in
// docs/protocol.md.
#include "platform/framework/core/variant/Variant.h"

namespace AppServer {

inline constexpr char ServerName[] = "DFS61000.rdm4113700";

namespace Method {
inline constexpr char GetNotaFiscal[] = "GetNotaFiscal";
inline constexpr char GetInscrMunicip[] = "GetInscrMunicip";
inline constexpr char GetTipoOper[] = "GetTipoOper";
inline constexpr char Transmissao[] = "Transmissao";
inline constexpr char Cancelamento[] = "Cancelamento";
inline constexpr char SendEmailNFSe[] = "SendEmailNFSe";
} // namespace Method

// A wrapped result is an array of two: element 0 the status (0 success, 1 failure),
// element 1 the method's own result on success or the failure text in Portuguese.
// SendEmailNFSe answers its report text wrapped the same way.
enum WrapStatus : int { WrapOk = 0, WrapFailed = 1 };

inline Variant WrapResult(const Variant &payload)
{
    return Variant::array({Variant(int(WrapOk)), payload});
}

inline Variant WrapFailure(const QString &message)
{
    return Variant::array({Variant(int(WrapFailed)), Variant(message)});
}

// True when `result` has the wrapped shape; `failed` and `payload` then describe it.
inline bool Unwrap(const Variant &result, bool &failed, Variant &payload)
{
    if (!result.isArray() || result.count() != 2 || result[0].kind() != Variant::Kind::Int)
        return false;
    failed = result[0].toInt() != WrapOk;
    payload = result[1];
    return true;
}

// Operation reply (the payload of Transmissao and Cancelamento): an array of three,
// element 0 "S" on success (anything else is a failure), element 1 the message,
// element 2 the data packet of errors and warnings (contracts/ErrorsList.h).
enum ReplyIndex : int { ReplyFlag = 0, ReplyMessage = 1, ReplyErrors = 2 };

} // namespace AppServer
