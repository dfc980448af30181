#pragma once
// Sign-in and sessions of the application server: the platform object "Sessao"
// (Entrar, Sair) and the door's check that every call to another server object
// carries a live session whose user holds the method's right. Sessions live in the
// database (SESSAOUSUARIO, only the SHA-256 of each key), so every server of a tier
// accepts them; the operator of a call is the session's user, never an argument or
// the `caller` header. No password, hash or key is ever logged or put in a message.
#include "platform/appserver/CallContext.h"

#include <QString>

class RemoteDataModule;

namespace Sessions {

inline constexpr char ServerName[] = "Sessao";
inline constexpr char Entrar[] = "Entrar";
inline constexpr char Sair[] = "Sair";

// The texts of the wire contract (docs/protocol.md, "Sign-in and sessions").
QString InvalidLoginText();   // "Usuário ou senha inválidos."
QString SessionEndedText();   // "Sessão encerrada ou expirada: entre novamente no sistema."
QString NotAllowedText(const QString &user, const QString &right);

// Before a call to `module` (any object but "Sessao") runs: resolves ctx.sessionKey,
// renews the session and fills the context's operator and rights, then checks the
// right of `method`. Returns the refusal text (nothing was changed then), or empty
// when the call may run. An unknown method passes at once, for the module to refuse.
QString Admit(CallContext &ctx, const RemoteDataModule &module, const QString &method);

} // namespace Sessions
