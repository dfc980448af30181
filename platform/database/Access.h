// Who may use the application server: the words of the rights, user codes, password
// hashes (Argon2id, libsodium's crypto_pwhash_str with its moderate limits) and
// session keys (256 random bits, stored only as their SHA-256). Shared by nfse-db,
// which manages users, and the application server, which signs them in. Nothing here
// logs or keeps a password or a key.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace nfse::access {

class EAccessError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The operation words in their fixed order: listar, transmitir, cancelar, email.
const QStringList &AllRights();
bool IsRight(const QString &word);
// What the operation is, for the refusal text ("cancelar NFS-e").
QString RightText(const QString &word);
// `words` in the fixed order, without repeats or unknown words.
QStringList Ordered(const QStringList &words);

// A user or group code as stored: trimmed, in capitals; empty when it is not 1 to
// 20 letters, digits or . _ -.
QString NormalCode(const QString &code);

// The Argon2id string of `password`. Throws EAccessError when libsodium cannot
// start or the memory is not there.
QString HashPassword(const QString &password);
// True when `password` is the one `hash` was made from; false for any other
// password or a malformed hash.
bool VerifyPassword(const QString &hash, const QString &password);

// A new session key: 64 lowercase hex characters of randombytes_buf.
QString NewSessionKey();
// True for 64 lowercase hex characters.
bool IsSessionKey(const QString &key);
// The SHA-256 of the key, 64 lowercase hex characters: what the database keeps.
QString SessionKeyHash(const QString &key);

// The rights of user `code` (his own and his groups'), in the fixed order. Throws
// EAccessError on a database failure.
QStringList UserRights(const QSqlDatabase &db, const QString &code);

} // namespace nfse::access
