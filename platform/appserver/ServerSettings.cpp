// Loading and checking the server's settings.
#include "platform/appserver/ServerSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>

#include <algorithm>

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

// Minutes, decimals allowed (a test may want seconds: 0.05 is 3 s).
double MinutesSetting(const QSettings &ini, const char *key, double fallback, double low, double high)
{
    const QVariant raw = ini.value(QLatin1String(key));
    if (!raw.isValid() || raw.toString().trimmed().isEmpty())
        return fallback;
    bool ok = false;
    const double value = raw.toString().trimmed().toDouble(&ok);
    if (!ok || value < low || value > high)
        throw ESettingsError(QStringLiteral("Configuração inválida: %1 deve ser um número de minutos entre %2 e %3.")
                                 .arg(QLatin1String(key))
                                 .arg(low)
                                 .arg(high));
    return value;
}

// A file named in the settings; a relative name is taken from the settings file's
// folder, so that the file and its certificates can move together.
QString SettingsFile(const QSettings &ini, const QString &settingsPath, const char *key)
{
    const QString name = ini.value(QLatin1String(key)).toString().trimmed();
    if (name.isEmpty() || QDir::isAbsolutePath(name) || settingsPath.isEmpty())
        return name;
    return QFileInfo(settingsPath).absoluteDir().filePath(name);
}

// A certificate or key file: a regular file, read up to a size no PEM of ours
// comes near (a device or a huge file named by mistake must not stall the start).
QByteArray ReadPem(const QString &path, const QString &what)
{
    constexpr qint64 MaxPemBytes = 1 << 20;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw ESettingsError(QStringLiteral("%1 %2 não pode ser lido (%3).")
                                 .arg(what, path,
                                      QFileInfo(path).exists() && !QFileInfo(path).isFile()
                                          ? QStringLiteral("não é um arquivo")
                                          : file.errorString()));
    return file.read(MaxPemBytes);
}

void LoadTls(ServerSettings &s, const QSettings &ini, const QString &passphrase)
{
    const QString certificatePath = SettingsFile(ini, s.path, "server/certificate");
    const QString keyPath = SettingsFile(ini, s.path, "server/privatekey");
    if (certificatePath.isEmpty() && keyPath.isEmpty())
        return;
    if (certificatePath.isEmpty() || keyPath.isEmpty())
        throw ESettingsError(QStringLiteral("Configuração inválida: server/certificate e server/privatekey devem ser "
                                            "informados juntos."));
    const QByteArray certificatePem = ReadPem(certificatePath, QStringLiteral("Arquivo do certificado do servidor"));
    s.certificateChain = QSslCertificate::fromData(certificatePem, QSsl::Pem);
    if (s.certificateChain.isEmpty() || s.certificateChain.first().isNull())
        throw ESettingsError(
            QStringLiteral("Certificado do servidor %1 inválido: esperado um certificado no formato PEM.")
                .arg(certificatePath));

    const QByteArray pem = ReadPem(keyPath, QStringLiteral("Arquivo da chave privada do servidor"));
    const QByteArray secret = passphrase.toUtf8();
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey, secret);
        if (!key.isNull()) {
            s.privateKey = key;
            break;
        }
    }
    if (s.privateKey.isNull())
        throw ESettingsError(QStringLiteral("Chave privada do servidor %1 inválida ou frase-senha incorreta (informe "
                                            "server/keypassphrase ou a variável de ambiente %2 se a chave for "
                                            "protegida).")
                                 .arg(keyPath, QLatin1String(ServerSettings::KeyPassphraseEnvironmentVariable)));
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
    s.authTimeoutMs = IntSetting(ini, "server/authtimeoutseconds", s.authTimeoutMs / 1000, 1, 3600) * 1000;
    s.maxPerAddress = IntSetting(ini, "server/maxperaddress", s.maxPerAddress, 1, 10000);
    s.preAuthMessageBytes = qint64(IntSetting(ini, "server/preauthkb", int(s.preAuthMessageBytes >> 10), 1, 65536)) << 10;
    s.maxBufferedBytes = qint64(IntSetting(ini, "server/maxbuffermb", int(s.maxBufferedBytes >> 20), 1, 65536)) << 20;
    if (s.maxBufferedBytes < s.maxMessageBytes)
        throw ESettingsError(QStringLiteral("Configuração inválida: server/maxbuffermb (%1) deve ser pelo menos "
                                            "server/maxmessagemb (%2).")
                                 .arg(s.maxBufferedBytes >> 20)
                                 .arg(s.maxMessageBytes >> 20));
    s.preAuthMessageBytes = qMin(s.preAuthMessageBytes, s.maxMessageBytes);
    s.maxProtocolErrors = IntSetting(ini, "server/maxprotocolerrors", s.maxProtocolErrors, 1, 1000);
    s.logLinesPerSecond = IntSetting(ini, "server/loglinespersecond", s.logLinesPerSecond, 1, 100000);
    s.logFile = ini.value(QStringLiteral("server/log")).toString().trimmed();
    s.database = nfse::db::TDatabaseSettings::FromSettings(&ini);
    // The server's first settings named the file database/path; still honoured when
    // database/Database and NFSE_DB_DATABASE are not given.
    const QString legacyPath = ini.value(QStringLiteral("database/path")).toString().trimmed();
    if (!legacyPath.isEmpty() && !ini.contains(QStringLiteral("database/Database")) &&
        qEnvironmentVariableIsEmpty("NFSE_DB_DATABASE"))
        s.database.Database = legacyPath;
    // The server's own login: a user that does not own the database, with the role
    // that holds its privileges (ddl/90-grants.sql). Its own keys, so that the owner's
    // login that nfse-db and the tests take from NFSE_DB_USER never reaches it.
    s.database.User = ini.value(QStringLiteral("database/ServerUser")).toString().trimmed();
    if (!qEnvironmentVariableIsEmpty("NFSE_APPSERVER_DB_USER"))
        s.database.User = qEnvironmentVariable("NFSE_APPSERVER_DB_USER").trimmed();
    if (s.database.User.isEmpty())
        s.database.User = QStringLiteral("NFSE_SERVIDOR");
    s.database.Password = s.Secret(QStringLiteral("database/ServerPassword"), "NFSE_APPSERVER_DB_PASSWORD");
    const QString passwordFile = ini.value(QStringLiteral("database/ServerPasswordFile")).toString().trimmed();
    if (s.database.Password.isEmpty() && !passwordFile.isEmpty()) {
        QFile file(SettingsFile(ini, s.path, "database/ServerPasswordFile"));
        if (!file.open(QIODevice::ReadOnly))
            throw ESettingsError(QStringLiteral("Não foi possível ler o arquivo de senha do banco de dados %1 "
                                                "(database/ServerPasswordFile).")
                                     .arg(file.fileName()));
        s.database.Password = QString::fromUtf8(file.readLine()).trimmed();
    }
    s.database.Role = ini.value(QStringLiteral("database/ServerRole"), QStringLiteral("RL_NFSE_SERVIDOR")).toString().trimmed();

    s.listProcesses = IntSetting(ini, "server/listprocesses", s.database.IsEmbedded() ? 0 : std::min(s.workers, 16), 0, 64);

    s.sessionIdleMinutes = MinutesSetting(ini, "session/idleminutes", s.sessionIdleMinutes, 0.01, 24 * 60);
    s.sessionMaxAttempts = IntSetting(ini, "session/maxattempts", s.sessionMaxAttempts, 1, 100);
    s.sessionLockMinutes = MinutesSetting(ini, "session/lockminutes", s.sessionLockMinutes, 0.01, 7 * 24 * 60);

    // The server's own SQL is Firebird's (WITH LOCK, NEXT VALUE FOR, UPDATE OR INSERT
    // ... MATCHING): through ODBC it would fail at the first call rather than here.
    if (s.database.Driver != QLatin1String("QIBASE"))
        throw ESettingsError(
            QStringLiteral("Configuração inválida: %1 \"%2\" não é aceito pelo servidor de aplicação, que só "
                           "trabalha com banco de dados Firebird (use QIBASE). Oracle e SQL Server por ODBC "
                           "servem apenas ao banco de dados do host.")
                .arg(qEnvironmentVariableIsEmpty("NFSE_DB_DRIVER") ? QStringLiteral("database/Driver")
                                                                   : QStringLiteral("NFSE_DB_DRIVER"),
                     s.database.Driver));

    s.m_token = s.Secret(QStringLiteral("server/token"), TokenEnvironmentVariable);
    if (s.m_token.isEmpty())
        throw ESettingsError(QStringLiteral("Token de acesso do servidor de aplicação não configurado: informe "
                                            "server/token no arquivo de configuração ou a variável de ambiente "
                                            "NFSE_APPSERVER_TOKEN."));

    LoadTls(s, ini, s.Secret(QStringLiteral("server/keypassphrase"), KeyPassphraseEnvironmentVariable));
    // Off loopback the token and every invoice would cross the network in the clear.
    if (!s.Tls() && !QHostAddress(s.listenAddress).isLoopback())
        throw ESettingsError(QStringLiteral("O servidor de aplicação só escuta em %1, que não é um endereço local, "
                                            "com conexão criptografada (TLS): informe server/certificate e "
                                            "server/privatekey, ou use server/listen=127.0.0.1.")
                                 .arg(s.listenAddress));
    return s;
}

QVariant ServerSettings::Value(const QString &key, const QVariant &fallback) const
{
    return m_values.value(key, fallback);
}

QStringList ServerSettings::Keys(const QString &group) const
{
    QStringList keys;
    const QString prefix = group + u'/';
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        if (it.key().startsWith(prefix))
            keys << it.key().mid(prefix.size());
    keys.sort();
    return keys;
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
