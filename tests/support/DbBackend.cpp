// The suites' choice of Firebird backend; see DbBackend.h.
#include "tests/support/DbBackend.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace nfse_test {

namespace {

struct TServer
{
    QString address;
    QString password;
    QString serverPassword; // the application server's own login, NFSE_SERVIDOR
};

// A server-db run whose server cannot be read is a broken run, not an embedded one.
[[noreturn]] void Abort(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::abort();
}

QString ReadLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Abort(QStringLiteral("Servidor Firebird de teste ilegível: %1 (%2).").arg(path, file.errorString()));
    return QString::fromUtf8(file.readLine()).trimmed();
}

const TServer *Server()
{
    static const TServer *server = []() -> const TServer * {
        const QString dir = qEnvironmentVariable("NFSE_TEST_FBSERVER_DIR");
        if (dir.isEmpty())
            return nullptr;
        auto *s = new TServer;
        bool ok = false;
        const uint port = ReadLine(dir + QStringLiteral("/port")).toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            Abort(QStringLiteral("Porta inválida em %1/port.").arg(dir));
        s->address = QStringLiteral("127.0.0.1/%1").arg(port);
        s->password = ReadLine(dir + QStringLiteral("/SYSDBA.password"));
        s->serverPassword = ReadLine(dir + QStringLiteral("/NFSE_SERVIDOR.password"));
        return s;
    }();
    return server;
}

} // namespace

bool OnFirebirdServer() { return Server() != nullptr; }

void ExportServerLogin()
{
    if (const TServer *server = Server()) {
        qputenv("NFSE_DB_USER", "SYSDBA");
        qputenv("NFSE_DB_PASSWORD", server->password.toUtf8());
        // The application server logs in as its own user, not as the owner.
        qputenv("NFSE_APPSERVER_DB_PASSWORD", server->serverPassword.toUtf8());
    }
}

QString DatabaseName(const QString &path)
{
    const TServer *server = Server();
    if (!server)
        return path;
    ExportServerLogin();
    return server->address + QLatin1Char(':') + path;
}

nfse::db::TDatabaseSettings DatabaseSettingsFor(const QString &path)
{
    nfse::db::TDatabaseSettings settings;
    settings.Database = DatabaseName(path);
    settings.User = QStringLiteral("SYSDBA");
    if (const TServer *server = Server())
        settings.Password = server->password;
    return settings;
}

} // namespace nfse_test
