#include "platform/framework/core/session/Session.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace {

QString Str(const QSettings &settings, const QString &key, const QString &fallback = {})
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return fallback;
    // QSettings splits an unquoted value at commas; the session's texts keep them.
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString().trimmed();
}

[[noreturn]] void BadValue(const QString &path, const QString &key)
{
    throw ESessionError(QStringLiteral("Valor inválido para \"%1\" no arquivo de sessão %2.")
                            .arg(key, path));
}

QDate ParseDate(const QString &text)
{
    QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid())
        date = QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
    return date;
}

bool ParseFlag(const QString &text, bool &ok)
{
    const QString t = text.toLower();
    ok = true;
    if (t == u"true" || t == u"1" || t == u"s" || t == u"sim" || t == u"yes")
        return true;
    if (t == u"false" || t == u"0" || t == u"n" || t == u"nao" || t == u"não" || t == u"no")
        return false;
    ok = false;
    return false;
}

qint64 ParseNumber(const QSettings &settings, const QString &path, const QString &key,
                   qint64 fallback, qint64 low, qint64 high)
{
    const QString text = Str(settings, key);
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok || number < low || number > high)
        BadValue(path, key);
    return number;
}

// A file named in the session; a relative name is taken from the session file's
// folder.
QString SessionFile(const QSettings &settings, const QFileInfo &sessionFile, const QString &key)
{
    const QString name = Str(settings, key);
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return name;
    return sessionFile.absoluteDir().filePath(name);
}

} // namespace

ESessionError::ESessionError(const QString &message) : std::runtime_error(message.toStdString())
{
}

void Session::LoadFromFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        throw ESessionError(QStringLiteral("Arquivo de sessão não encontrado: %1.").arg(path));
    if (!info.isReadable())
        throw ESessionError(QStringLiteral("Arquivo de sessão sem permissão de leitura: %1.").arg(path));

    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        throw ESessionError(QStringLiteral("Arquivo de sessão com formato inválido: %1.").arg(path));

    // Everything is parsed into a copy first so that a bad value leaves the session
    // as it was.
    Session next;
    next.m_filePath = info.absoluteFilePath();
    next.m_company = Str(settings, QStringLiteral("session/company"));
    next.m_branch = Str(settings, QStringLiteral("session/branch"));
    next.m_billingBranch = Str(settings, QStringLiteral("session/billing_branch"), next.m_branch);
    next.m_operator = Str(settings, QStringLiteral("session/operator"));
    next.m_activeModule =
        int(ParseNumber(settings, path, QStringLiteral("session/active_module"), 0, 0, 255));

    const QString fixed = Str(settings, QStringLiteral("session/branch_fixed"));
    if (!fixed.isEmpty()) {
        bool ok = false;
        next.m_branchFixed = ParseFlag(fixed, ok);
        if (!ok)
            BadValue(path, QStringLiteral("session/branch_fixed"));
    }

    const QString date = Str(settings, QStringLiteral("session/processing_date"));
    if (!date.isEmpty()) {
        next.m_processingDate = ParseDate(date);
        if (!next.m_processingDate.isValid())
            BadValue(path, QStringLiteral("session/processing_date"));
    }
    settings.beginGroup(QStringLiteral("processing_dates"));
    const QStringList branches = settings.childKeys();
    for (const QString &branch : branches) {
        const QDate branchDate = ParseDate(Str(settings, branch));
        if (!branchDate.isValid())
            BadValue(path, QStringLiteral("processing_dates/") + branch);
        next.m_branchDates.insert(branch.trimmed(), branchDate);
    }
    settings.endGroup();

    next.m_serverHost = Str(settings, QStringLiteral("server/host"), next.m_serverHost);
    next.m_serverPort =
        int(ParseNumber(settings, path, QStringLiteral("server/port"), DefaultPort, 1, 65535));
    try {
        next.m_fallbackServers =
            ParseServerList(Str(settings, QStringLiteral("server/fallback")), next.m_serverPort);
    } catch (const ESessionError &) {
        BadValue(path, QStringLiteral("server/fallback"));
    }
    next.m_token = Str(settings, QStringLiteral("server/token"));
    next.m_callTimeoutMs = int(ParseNumber(settings, path, QStringLiteral("server/call_timeout_ms"),
                                           DefaultCallTimeoutMs, 1, 24 * 3600 * 1000));
    next.m_maxMessageBytes =
        ParseNumber(settings, path, QStringLiteral("server/max_message_bytes"),
                    DefaultMaxMessageBytes, 1024, 4LL * 1024 * 1024 * 1024);
    const QString tls = Str(settings, QStringLiteral("server/tls"));
    if (!tls.isEmpty()) {
        bool ok = false;
        next.m_tls = ParseFlag(tls, ok);
        if (!ok)
            BadValue(path, QStringLiteral("server/tls"));
    }
    next.m_tlsCaFile = SessionFile(settings, info, QStringLiteral("server/tls_ca_file"));
    next.m_tlsServerCertificate = SessionFile(settings, info, QStringLiteral("server/tls_server_certificate"));

    *this = std::move(next);
}

QString Session::DefaultFilePath() { return qEnvironmentVariable(FileEnvironmentVariable); }

void Session::Reset() { *this = Session(); }

QDate Session::ProcessingDate(const QString &branch) const
{
    const auto found = m_branchDates.constFind(branch.trimmed());
    return found != m_branchDates.constEnd() ? *found : m_processingDate;
}

QString Session::AccessToken() const
{
    const QString fromEnvironment = qEnvironmentVariable(TokenEnvironmentVariable);
    return fromEnvironment.isEmpty() ? m_token : fromEnvironment;
}

void Session::SetActiveModule(int number)
{
    if (number < 0 || number > 255)
        throw ESessionError(QStringLiteral("Número de módulo inválido: %1.").arg(number));
    m_activeModule = number;
}

void Session::SetProcessingDate(const QDate &date)
{
    if (!date.isValid())
        throw ESessionError(QStringLiteral("Data de processamento inválida."));
    m_processingDate = date;
}

void Session::SetProcessingDate(const QString &branch, const QDate &date)
{
    if (!date.isValid())
        throw ESessionError(QStringLiteral("Data de processamento inválida para a filial %1.")
                                .arg(branch));
    m_branchDates.insert(branch.trimmed(), date);
}

void Session::SetServerPort(int port)
{
    if (port < 1 || port > 65535)
        throw ESessionError(QStringLiteral("Porta do servidor de aplicação inválida: %1.").arg(port));
    m_serverPort = port;
}

QList<ServerAddress> Session::ParseServerList(const QString &text, int defaultPort)
{
    QList<ServerAddress> servers;
    const QStringList items = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &raw : items) {
        const QString item = raw.trimmed();
        if (item.isEmpty())
            continue;
        ServerAddress address{item, defaultPort};
        QString port;
        if (item.startsWith(QLatin1Char('['))) {
            const qsizetype close = item.indexOf(QLatin1Char(']'));
            const QString rest = close < 0 ? QString() : item.mid(close + 1);
            if (close < 2 || !(rest.isEmpty() || rest.startsWith(QLatin1Char(':'))))
                throw ESessionError(QStringLiteral("Servidor de aplicação inválido: \"%1\".").arg(item));
            address.host = item.mid(1, close - 1);
            port = rest.mid(1);
            if (rest.startsWith(QLatin1Char(':')) && port.isEmpty())
                throw ESessionError(QStringLiteral("Servidor de aplicação inválido: \"%1\".").arg(item));
        } else if (item.count(QLatin1Char(':')) == 1) {
            const qsizetype colon = item.indexOf(QLatin1Char(':'));
            address.host = item.left(colon).trimmed();
            port = item.mid(colon + 1).trimmed();
            if (port.isEmpty())
                throw ESessionError(QStringLiteral("Servidor de aplicação inválido: \"%1\".").arg(item));
        }
        if (!port.isEmpty()) {
            bool ok = false;
            address.port = port.toInt(&ok);
            if (!ok || address.port < 1 || address.port > 65535)
                throw ESessionError(QStringLiteral("Porta inválida do servidor de aplicação: \"%1\".").arg(item));
        }
        if (address.host.isEmpty() || address.host.contains(QLatin1Char(' ')))
            throw ESessionError(QStringLiteral("Servidor de aplicação inválido: \"%1\".").arg(item));
        servers << address;
    }
    return servers;
}

void Session::SetCallTimeoutMs(int milliseconds)
{
    if (milliseconds < 1)
        throw ESessionError(QStringLiteral("Tempo limite de chamada inválido: %1 ms.").arg(milliseconds));
    m_callTimeoutMs = milliseconds;
}

void Session::SetMaxMessageBytes(qint64 bytes)
{
    if (bytes < 1024)
        throw ESessionError(QStringLiteral("Tamanho máximo de mensagem inválido: %1 bytes.").arg(bytes));
    m_maxMessageBytes = bytes;
}

Session &HostSession()
{
    static Session session;
    return session;
}
