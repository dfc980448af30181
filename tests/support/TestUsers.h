#pragma once
// The users the suites sign in as. Every Backend makes DefaultTestUser() (every
// right) on its database and puts its code and password in NFSE_USUARIO and
// NFSE_SENHA of the test process, so that the programs a test starts (nfse-host
// --script) sign in as it; UseServerAt() signs the test process itself in when the
// port is a Backend's real server. Passwords are made per test process.
#include <QString>

namespace nfse_test {

struct TestUser {
    QString code;
    QString name;
    QString password;
    QString rights; // operation words separated by commas
};

inline const QString AllRights = QStringLiteral("listar,transmitir,cancelar,email");

// TESTE, "Usuário de teste", every right.
const TestUser &DefaultTestUser();
// A user of `code` and `rights` with a password of its own made for this process.
TestUser MakeTestUser(const QString &code, const QString &rights);

// Makes `user` on the database `databaseName` (what clients name it by) with the
// project's nfse-db, the password through its standard input. "" when done, else what
// went wrong.
QString CreateUser(const QString &databaseName, const TestUser &user);

// Signs the host session in as `user` at the server it points at; "" when signed in,
// else the refusal.
QString SignInAs(const TestUser &user);

// The ports of the Backends' real servers now running, for UseServerAt().
void NoteRealServer(quint16 port, bool running);
bool IsRealServer(quint16 port);

} // namespace nfse_test
