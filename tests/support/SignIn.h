#pragma once
// Signing in for the suites that call a real nfse-appserver: a user with the rights
// a test wants, written straight into the test database (as the owner, as nfse-db
// would), and Sessao.Entrar through a connected client, whose later calls then carry
// the session key. Passwords are made per test process, so a test can look for them
// in a log.
#include "platform/framework/core/net/RpcClient.h"

#include <QString>
#include <QStringList>

namespace nfse_test {

// Every right: listar, transmitir, cancelar, email.
QStringList AllRights();

// Creates user `code` (or makes it again: active, unlocked, that password and just
// those rights) in the database file `databasePath` (as the suites name files,
// DbBackend.h). Throws std::runtime_error when the database refuses.
void EnsureUser(const QString &databasePath, const QString &code, const QString &password,
                const QStringList &rights = AllRights(), const QString &name = QString());

// A session of user `code` made straight in the database (as Sessao.Entrar makes it,
// without a server): its key, valid on every server over that database whatever its
// clock (its last use is set far ahead, so it does not idle out).
// `key`: that key rather than a new one (the same session in a second database).
QString SessionInDatabase(const QString &databasePath, const QString &code, const QString &key = QString());

// Sessao.Entrar on `client` (connected); on success the client carries the key and
// it is returned. Throws std::runtime_error with the server's text otherwise.
QString SignIn(RpcClient &client, const QString &code, const QString &password,
               const QString &station = QStringLiteral("estacao-de-teste"));

// The clerk of the suites: user TESTE with every right in `databasePath`, signed in
// on `client`. The key is made once per database and process and reused.
QString SignInAsClerk(RpcClient &client, const QString &databasePath);
// The clerk's session key on the server at 127.0.0.1:`port` (the tests' token) over
// the database `databasePath`: for a connection that is not a RpcClient of the test's
// own (TNetConnection takes it from HostSession().SetSessionKey, a thread's client
// from RpcClient::SetSession).
QString ClerkSession(quint16 port, const QString &databasePath);
// The clerk's code and password (per process).
QString ClerkCode();
QString ClerkPassword();

} // namespace nfse_test
