// Signing in for the suites; see SignIn.h.
#include "tests/support/SignIn.h"

#include "tests/appserver/AppServerProcess.h"
#include "tests/support/DbBackend.h"

#include "contracts/AppServer.h"
#include "platform/database/Access.h"

#include <QDateTime>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <mutex>
#include <stdexcept>

namespace nfse_test {

namespace {

// Gives tests a user and a session, either by writing rows straight into the database or by
// calling the server. EnsureUser writes the user with its password hash and rights,
// SessionInDatabase inserts a session row, and SignIn gets a key from Sessao.Entrar and puts it on
// the client. SignInAsClerk chains EnsureUser and SignIn for a fixed clerk and caches the key by
// database path. One mutex guards both the hash cache and the key cache, so it must not be held
// while calling a function that takes it.
std::mutex &Lock()
{
    static std::mutex mutex;
    return mutex;
}

// Hashing costs most of a second: once per password and process.
QString HashOf(const QString &password)
{
    static QHash<QString, QString> hashes;
    // Held during the hashing too, so two threads that ask for the same new password compute it
    // once.
    std::lock_guard<std::mutex> guard(Lock());
    auto it = hashes.find(password);
    if (it == hashes.end())
        it = hashes.insert(password, nfse::access::HashPassword(password));
    return it.value();
}

nfse::db::TDatabaseSettings OwnerOf(const QString &databasePath)
{
    nfse::db::TDatabaseSettings settings = DatabaseSettingsFor(databasePath);
    if (databasePath.contains(QStringLiteral(":/")))
        settings.Database = databasePath; // already named through the server
    return settings;
}

// Binds the values by position, one for each ? in order, and turns Qt's error returns into
// exceptions, which is what makes EnsureUser roll back.
void Run(QSqlDatabase &db, const QString &text, const QVariantList &values)
{
    QSqlQuery query(db);
    if (!query.prepare(text))
        throw std::runtime_error(query.lastError().text().toStdString());
    for (const QVariant &v : values)
        query.addBindValue(v);
    if (!query.exec())
        throw std::runtime_error(query.lastError().text().toStdString());
}

} // namespace

QStringList AllRights() { return nfse::access::AllRights(); }

QString ClerkCode() { return QStringLiteral("TESTE"); }

QString ClerkPassword()
{
    // Being static, the random part is drawn once, so the password EnsureUser stores is the one
    // SignIn later sends.
    static const QString password = QStringLiteral("senha-") + QUuid::createUuid().toString(QUuid::Id128).left(16);
    return password;
}

void EnsureUser(const QString &databasePath, const QString &code, const QString &password,
                const QStringList &rights, const QString &name)
{
    const QString hash = HashOf(password);
    // Qt replaces a connection opened again under a name in use, so each call makes its own name.
    const QString connection = QStringLiteral("nfse-test-signin-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        // Declared inside the block so that the handle is gone before CloseDatabase; Qt wants no
        // handle left on a connection that is being removed.
        QSqlDatabase db;
        try {
            db = nfse::db::OpenDatabase(OwnerOf(databasePath), connection);
        } catch (const std::exception &failure) {
            throw std::runtime_error(failure.what());
        }
        db.transaction();
        try {
            Run(db, QStringLiteral("UPDATE OR INSERT INTO USUARIO (CDUSUARIO, NMUSUARIO, DSSENHAHASH, IDATIVO, "
                                   "NRTENTATIVAS, DTBLOQUEIO) VALUES (?, ?, ?, 'S', 0, NULL) MATCHING (CDUSUARIO)"),
                {code, name.isEmpty() ? QStringLiteral("Usuário %1").arg(code) : name, hash});
            // The old rights go first, so the user ends with just the given list, even an empty
            // one. The user row and the rights are committed together.
            Run(db, QStringLiteral("DELETE FROM DIREITOUSUARIO WHERE CDUSUARIO = ?"), {code});
            for (const QString &right : rights)
                Run(db, QStringLiteral("INSERT INTO DIREITOUSUARIO (CDUSUARIO, DSOPERACAO) VALUES (?, ?)"),
                    {code, right});
            db.commit();
        } catch (...) {
            db.rollback();
            db.close();
            nfse::db::CloseDatabase(connection);
            throw;
        }
        db.close();
    }
    nfse::db::CloseDatabase(connection);
}

QString SessionInDatabase(const QString &databasePath, const QString &code, const QString &given)
{
    const QString key = given.isEmpty() ? nfse::access::NewSessionKey() : given;
    const QString connection = QStringLiteral("nfse-test-session-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        QSqlDatabase db;
        try {
            db = nfse::db::OpenDatabase(OwnerOf(databasePath), connection);
            // Its last use ahead of any clock a test puts a server on (libfaketime pins
            // some to a fixture's day, some run on the real one): it never idles out.
            const QDateTime now = QDateTime::currentDateTime();
            // The row holds only the hash of the key; the key itself goes back to the caller.
            Run(db, QStringLiteral("INSERT INTO SESSAOUSUARIO (DSHASHSESSAO, CDUSUARIO, DSESTACAO, DSENDERECO, "
                                   "DTCRIACAO, DTULTIMOUSO) VALUES (?, ?, 'teste', '127.0.0.1', ?, ?)"),
                {nfse::access::SessionKeyHash(key), code, now, QDateTime(QDate(2999, 12, 31), QTime(0, 0))});
        } catch (const std::exception &failure) {
            // Lets go of the handle before the connection is closed, as the end of the block does
            // when nothing fails.
            db = QSqlDatabase();
            nfse::db::CloseDatabase(connection);
            throw std::runtime_error(failure.what());
        }
        db.close();
    }
    nfse::db::CloseDatabase(connection);
    return key;
}

QString SignIn(RpcClient &client, const QString &code, const QString &password, const QString &station)
{
    const Variant answer = client.Call(QStringLiteral("Sessao"), QStringLiteral("Entrar"),
                                       {Variant(code), Variant(password), Variant(station)});
    bool failed = true;
    Variant payload;
    if (!AppServer::Unwrap(answer, failed, payload))
        throw std::runtime_error("Resposta de Sessao.Entrar fora do protocolo.");
    // The answer was well formed, but the call was refused: the payload is then the server's
    // message, passed on as the exception's text.
    if (failed)
        throw std::runtime_error(payload.toString().toStdString());
    // A good answer is an array of four items with the key first. Any other shape throws before
    // the client is given a session.
    if (!payload.isArray() || payload.count() != 4)
        throw std::runtime_error("Sessao.Entrar respondeu sem a chave da sessão.");
    const QString key = payload[0].toString();
    client.SetSession(key);
    return key;
}

QString SignInAsClerk(RpcClient &client, const QString &databasePath)
{
    static QHash<QString, QString> keys;
    {
        // The inner block releases the mutex before EnsureUser, whose HashOf locks the same
        // non-recursive mutex; holding it across that call would deadlock.
        std::lock_guard<std::mutex> guard(Lock());
        const auto it = keys.constFind(databasePath);
        if (it != keys.constEnd()) {
            // A known key is set on the client without calling the server or touching the user's
            // rows.
            client.SetSession(it.value());
            return it.value();
        }
    }
    EnsureUser(databasePath, ClerkCode(), ClerkPassword());
    const QString key = SignIn(client, ClerkCode(), ClerkPassword());
    std::lock_guard<std::mutex> guard(Lock());
    keys.insert(databasePath, key);
    return key;
}

QString ClerkSession(quint16 port, const QString &databasePath)
{
    RpcClient client;
    RpcClient::Options options;
    options.token = AppServerProcess::Token();
    options.callTimeoutMs = 60000;
    client.Connect(QStringLiteral("127.0.0.1"), port, options);
    return SignInAsClerk(client, databasePath);
}

} // namespace nfse_test
