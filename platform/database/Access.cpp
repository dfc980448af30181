// Users, rights, password hashes and session keys; see Access.h.
#include "platform/database/Access.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sodium.h>

namespace nfse::access {

namespace {

void RequireSodium()
{
    if (sodium_init() < 0)
        throw EAccessError("Não foi possível iniciar a biblioteca de criptografia (libsodium).");
}

QString Hex(const unsigned char *bytes, std::size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(size)).toHex());
}

} // namespace

const QStringList &AllRights()
{
    static const QStringList words{QStringLiteral("listar"), QStringLiteral("transmitir"),
                                   QStringLiteral("cancelar"), QStringLiteral("email")};
    return words;
}

bool IsRight(const QString &word) { return AllRights().contains(word); }

QString RightText(const QString &word)
{
    if (word == QLatin1String("listar"))
        return QStringLiteral("listar notas fiscais");
    if (word == QLatin1String("transmitir"))
        return QStringLiteral("transmitir RPS");
    if (word == QLatin1String("cancelar"))
        return QStringLiteral("cancelar NFS-e");
    if (word == QLatin1String("email"))
        return QStringLiteral("enviar NFS-e por e-mail");
    return word;
}

QStringList Ordered(const QStringList &words)
{
    QStringList out;
    for (const QString &right : AllRights())
        if (words.contains(right))
            out << right;
    return out;
}

QString NormalCode(const QString &code)
{
    static const QRegularExpression form(QStringLiteral("^[A-Z0-9._-]{1,20}$"));
    const QString normal = code.trimmed().toUpper();
    return form.match(normal).hasMatch() ? normal : QString();
}

QString HashPassword(const QString &password)
{
    RequireSodium();
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_MODERATE,
                          crypto_pwhash_MEMLIMIT_MODERATE) != 0)
        throw EAccessError("Memória insuficiente para calcular o hash da senha.");
    return QString::fromLatin1(out);
}

bool VerifyPassword(const QString &hash, const QString &password)
{
    RequireSodium();
    const QByteArray stored = hash.toLatin1();
    const QByteArray utf8 = password.toUtf8();
    if (stored.isEmpty() || stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(stored.constData(), utf8.constData(), quint64(utf8.size())) == 0;
}

QString NewSessionKey()
{
    RequireSodium();
    unsigned char key[32];
    randombytes_buf(key, sizeof key);
    const QString hex = Hex(key, sizeof key);
    sodium_memzero(key, sizeof key);
    return hex;
}

bool IsSessionKey(const QString &key)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return form.match(key).hasMatch();
}

QString SessionKeyHash(const QString &key)
{
    RequireSodium();
    const QByteArray bytes = key.toLatin1();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.constData()),
                       quint64(bytes.size()));
    return Hex(digest, sizeof digest);
}

QStringList UserRights(const QSqlDatabase &db, const QString &code)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT DSOPERACAO FROM DIREITOUSUARIO WHERE CDUSUARIO = ? "
                                      "UNION SELECT D.DSOPERACAO FROM DIREITOGRUPO D "
                                      "JOIN USUARIOGRUPO G ON G.CDGRUPO = D.CDGRUPO WHERE G.CDUSUARIO = ?")))
        throw EAccessError(query.lastError().text().toStdString());
    query.addBindValue(code);
    query.addBindValue(code);
    if (!query.exec())
        throw EAccessError(query.lastError().text().toStdString());
    QStringList words;
    while (query.next())
        words << query.value(0).toString().trimmed();
    return Ordered(words);
}

} // namespace nfse::access
