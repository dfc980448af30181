#pragma once
// The sign-in of the host session at the application server: the platform object
// "Sessao" checks user and password and answers with the session key that every
// later call carries (header `session`), with the operator's code, name and rights.
// The server takes the operator from that key, never from a call's arguments; the
// installation token is still checked before it. docs/protocol.md, "Sign-in and
// sessions", has the wire.
//
// Secrets: the password goes to the server once and is kept nowhere; the session key
// lives only in HostSession(). Neither is ever logged or shown.
#include "platform/framework/core/variant/Variant.h"

#include <QString>

#include <functional>

namespace SignIn {

inline constexpr char ServerObject[] = "Sessao";
inline constexpr char EnterMethod[] = "Entrar";
inline constexpr char LeaveMethod[] = "Sair";
// The scripted runs' credentials (nfse-host --script, tests, scripts/run).
inline constexpr char UserVariable[] = "NFSE_USUARIO";
inline constexpr char PasswordVariable[] = "NFSE_SENHA";

// Signs `user` in at the session's server (host, port, token, TLS as for any call)
// from workstation `workstation` (empty: this machine's name). On success the
// session holds the key, the operator's code and name and the rights, and "" is
// returned; the session is then no longer the earlier user's. On failure the session
// is unchanged and the text says why: the server's own ("Usuário ou senha
// inválidos.") or the connection's.
QString Enter(const QString &user, const QString &password, const QString &workstation = {});

// Revokes the session at the server (Sair) and clears it here. Never fails, and waits
// a few seconds at most: a server that cannot be reached lets the key expire by itself.
void Leave();

// True for the server's answer to a call whose session is gone (expired, revoked,
// unknown): a wrapped failure beginning "Sessão encerrada ou expirada".
bool IsSessionEnded(const Variant &result);

// What the host does when a call meets an ended session: ask the clerk to sign in
// again. Called by the connection after the server's message has been shown; the
// call that met it is never sent again by itself. None set: nothing happens.
void SetSignInAgain(std::function<void()> handler);
void SignInAgain();

} // namespace SignIn
