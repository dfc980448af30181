// Loading and checking the server's settings.
#include "platform/appserver/ServerSettings.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>

namespace {

int IntSetting(const QSettings &ini, const char *key, int fallback, int low, int high)
{
    const QVariant raw = ini.value(QLatin1String(key));
    if (!raw.isValid() || raw.toString().trimmed().isEmpty())
        return fallback;
    bool ok = false;
    const qlonglong value = raw.toString().trimmed().toLongLong(&ok);
    if (!ok || value < low || value > high)
        throw ESettingsError(QStringLiteral("Configuração inválida: %1 deve ser um número entre %2 e %3.")
                                 .arg(QLatin1String(key))
                                 .arg(low)
                                 .arg(high));
    return int(value);
}

} // namespace

ServerSettings ServerSettings::Load(const QString &path)
{
    ServerSettings s;
    s.path = path;
    if (!path.isEmpty() && !QFileInfo(path).isFile())
        throw ESettingsError(QStringLiteral("Arquivo de configuração %1 não encontrado.").arg(path));
    QSettings ini(path.isEmpty() ? QStringLiteral("/dev/null") : path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw ESettingsError(QStringLiteral("Arquivo de configuração %1 ilegível.").arg(path));
    for (const QString &key : ini.allKeys())
        s.m_values.insert(key, ini.value(key));

    const QString listen = ini.value(QStringLiteral("server/listen"), s.listenAddress).toString().trimmed();
    if (QHostAddress(listen).isNull())
        throw ESettingsError(QStringLiteral("Configuração inválida: server/listen \"%1\" não é um endereço IP.")
                                 .arg(listen));
    s.listenAddress = listen;
    s.port = quint16(IntSetting(ini, "server/port", s.port, 0, 65535));
    s.workers = IntSetting(ini, "server/workers", s.workers, 1, 64);
    s.maxConnections = IntSetting(ini, "server/maxconnections", s.maxConnections, 1, 10000);
    s.maxMessageBytes = qint64(IntSetting(ini, "server/maxmessagemb", int(s.maxMessageBytes >> 20), 1, 1024)) << 20;
    s.logFile = ini.value(QStringLiteral("server/log")).toString().trimmed();
    s.database = nfse::db::TDatabaseSettings::FromSettings(&ini);
    // The server's first settings named the file database/path; still honoured when
    // database/Database and NFSE_DB_DATABASE are not given.
    const QString legacyPath = ini.value(QStringLiteral("database/path")).toString().trimmed();
    if (!legacyPath.isEmpty() && !ini.contains(QStringLiteral("database/Database")) &&
        qEnvironmentVariableIsEmpty("NFSE_DB_DATABASE"))
        s.database.Database = legacyPath;

    s.m_token = s.Secret(QStringLiteral("server/token"), "NFSE_APPSERVER_TOKEN");
    if (s.m_token.isEmpty())
        throw ESettingsError(QStringLiteral("Token de acesso do servidor de aplicação não configurado: informe "
                                            "server/token no arquivo de configuração ou a variável de ambiente "
                                            "NFSE_APPSERVER_TOKEN."));
    return s;
}

QVariant ServerSettings::Value(const QString &key, const QVariant &fallback) const
{
    return m_values.value(key, fallback);
}

QString ServerSettings::Secret(const QString &key, const char *envName) const
{
    const QString fromEnv = qEnvironmentVariable(envName);
    if (!fromEnv.isEmpty())
        return fromEnv;
    return m_values.value(key).toString();
}

bool ServerSettings::TokenMatches(const QString &candidate) const
{
    const QByteArray a = m_token.toUtf8();
    const QByteArray b = candidate.toUtf8();
    // Length leaks, content does not: every byte of the longer one is compared.
    const qsizetype n = qMax(a.size(), b.size());
    unsigned diff = unsigned(a.size() ^ b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned x = i < a.size() ? uchar(a[i]) : 0u;
        const unsigned y = i < b.size() ? uchar(b[i]) : 0u;
        diff |= x ^ y;
    }
    return diff == 0 && !a.isEmpty();
}
