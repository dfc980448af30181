// The outbox folder and the SMTP client (libcurl).
#include "platform/appserver/email/MailTransport.h"

#include "platform/appserver/SettingValue.h"

#include <QDir>
#include <QHostAddress>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <curl/curl.h>

#include <cstring>
#include <mutex>

MailSettings MailSettings::FromSettings(const std::function<QVariant(const QString &, const QVariant &)> &value,
                                        const QString &baseDir, const QString &password)
{
    MailSettings s;
    const auto text = [&](const char *key) { return value(QString::fromLatin1(key), QVariant()).toString().trimmed(); };
    s.fromAddress = text("email/from");
    s.fromName = text("email/fromname");
    const QString outbox = text("email/outbox");
    s.outbox = QDir(baseDir).absoluteFilePath(outbox.isEmpty() ? QStringLiteral("outbox") : outbox);
    s.smtpHost = text("smtp/host");
    s.smtpPort = SettingInt(value, QStringLiteral("smtp/port"), 587, 1, 65535);
    s.smtpUser = text("smtp/user");
    s.smtpPassword = password;
    s.startTls = SettingBool(value, QStringLiteral("smtp/starttls"), true);
    // Without STARTTLS the login and the messages travel in the clear: only to a
    // server on this machine.
    if (!s.startTls && !s.smtpHost.isEmpty()) {
        const QHostAddress address(s.smtpHost);
        const bool local = s.smtpHost.compare(u"localhost", Qt::CaseInsensitive) == 0
                           || (!address.isNull() && address.isLoopback());
        if (!local)
            throw ERemoteError(QStringLiteral("Configuração inválida do servidor de aplicação: [smtp] starttls "
                                              "só pode ser desligado para um servidor SMTP nesta máquina "
                                              "(host \"%1\").").arg(s.smtpHost.left(60)));
    }
    const QString ca = text("smtp/cafile");
    s.caFile = ca.isEmpty() ? QString() : QDir(baseDir).absoluteFilePath(ca);
    s.timeoutSeconds = SettingInt(value, QStringLiteral("smtp/timeoutseconds"), 60, 1, 600);
    s.leaseSeconds = qMax(SettingInt(value, QStringLiteral("email/leaseseconds"), 900, 60, 86400 * 30),
                          s.timeoutSeconds + 60);
    return s;
}

OutboxTransport::OutboxTransport(QString folder) : m_folder(std::move(folder)) {}

QString OutboxTransport::Describe() const
{
    return QStringLiteral("caixa de saída %1").arg(m_folder);
}

namespace {

// The part of a Message-ID that names its file: letters, digits and dashes only.
QString FileKey(const QString &messageId)
{
    QString key;
    for (QChar c : messageId.section(u'@', 0, 0))
        if ((c.isLetterOrNumber() && c.unicode() < 128) || c == u'-')
            key.append(c);
    return key.left(64);
}

} // namespace

QString OutboxTransport::Send(const MailMessage &message)
{
    const QByteArray bytes = message.ToRfc5322();
    if (!QDir().mkpath(m_folder))
        throw EMailError(QStringLiteral("Não foi possível criar a caixa de saída %1.").arg(m_folder).toStdString());
    // Time first so that a listing shows the order of sending; the Message-ID makes
    // the name unique and lets Lookup find it.
    QString key = FileKey(message.messageId());
    if (key.isEmpty())
        key = QUuid::createUuid().toString(QUuid::Id128);
    const QString name = QStringLiteral("%1-%2.eml")
                             .arg(QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss-zzz"), key);
    // QSaveFile writes beside the name and renames at commit: the .eml exists whole or not.
    QSaveFile file(QDir(m_folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EMailError(QStringLiteral("Não foi possível gravar o e-mail na caixa de saída %1: %2")
                             .arg(m_folder, file.errorString()).toStdString());
    m_lastFile = file.fileName();
    return m_lastFile;
}

MailLookup OutboxTransport::Lookup(const QString &messageId, QString &where) const
{
    const QString key = FileKey(messageId);
    if (key.isEmpty())
        return MailLookup::Unknown;
    const QDir folder(m_folder);
    if (!folder.exists())
        return MailLookup::NotDelivered; // nothing could be written there
    if (!QFileInfo(m_folder).isReadable())
        return MailLookup::Unknown;
    const QStringList found = folder.entryList({QStringLiteral("*-") + key + QStringLiteral(".eml")}, QDir::Files);
    if (found.isEmpty())
        return MailLookup::NotDelivered;
    where = folder.filePath(found.first());
    return MailLookup::Delivered;
}

namespace {

struct Upload {
    QByteArray data;
    qsizetype offset = 0;
};

// The server's reply lines, which libcurl hands to the header callback.
size_t ReplyLine(char *buffer, size_t size, size_t count, void *user)
{
    const QByteArray line = QByteArray(buffer, qsizetype(size * count)).trimmed();
    if (!line.isEmpty())
        *static_cast<QByteArray *>(user) = line.left(500);
    return size * count;
}

size_t ReadChunk(char *buffer, size_t size, size_t count, void *user)
{
    auto *upload = static_cast<Upload *>(user);
    const size_t room = size * count;
    const size_t left = size_t(upload->data.size() - upload->offset);
    const size_t n = qMin(room, left);
    std::memcpy(buffer, upload->data.constData() + upload->offset, n);
    upload->offset += qsizetype(n);
    return n;
}

// curl_global_init is not thread-safe; the first sender does it once.
void CurlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

SmtpTransport::SmtpTransport(MailSettings settings) : m_settings(std::move(settings)) {}

QString SmtpTransport::Describe() const
{
    return QStringLiteral("SMTP %1:%2%3").arg(m_settings.smtpHost).arg(m_settings.smtpPort)
        .arg(m_settings.startTls ? QStringLiteral(" (STARTTLS)") : QString());
}

QString SmtpTransport::Send(const MailMessage &message)
{
    Upload upload{message.ToRfc5322()};
    QByteArray lastReply;
    CurlGlobalInit();
    CURL *curl = curl_easy_init();
    if (!curl)
        throw EMailError("Não foi possível iniciar o envio de e-mail.");
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist *recipients = nullptr;
    for (const QString &address : message.to)
        recipients = curl_slist_append(recipients, ('<' + address.toLatin1() + '>').constData());

    const QByteArray url = QStringLiteral("smtp://%1:%2").arg(m_settings.smtpHost).arg(m_settings.smtpPort).toUtf8();
    const QByteArray from = '<' + message.fromAddress.toLatin1() + '>';
    const QByteArray user = m_settings.smtpUser.toUtf8();
    const QByteArray password = m_settings.smtpPassword.toUtf8();
    const QByteArray ca = QFile::encodeName(m_settings.caFile);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(qMin(m_settings.timeoutSeconds, 30)));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(m_settings.timeoutSeconds));
    if (m_settings.startTls)
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL)); // refuse a server without TLS
    if (!ca.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadChunk);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload.data.size()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReplyLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &lastReply);

    const CURLcode code = curl_easy_perform(curl);
    long response = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    // The whole message was handed over and no refusal came back: it may be at the
    // server, whose acceptance was never heard.
    const bool dataSent = upload.offset == upload.data.size() && upload.data.size() > 0;
    if (code != CURLE_OK && dataSent && response < 400) {
        QString detail = QString::fromUtf8(errorText).trimmed();
        if (detail.isEmpty())
            detail = QString::fromUtf8(curl_easy_strerror(code));
        throw EMailUncertain(QStringLiteral("a mensagem foi entregue ao servidor de e-mail %1:%2, que não "
                                            "confirmou o recebimento (%3)")
                                 .arg(m_settings.smtpHost).arg(m_settings.smtpPort).arg(detail).toStdString());
    }
    if (code != CURLE_OK) {
        QString detail = QString::fromUtf8(errorText).trimmed();
        if (detail.isEmpty())
            detail = QString::fromUtf8(curl_easy_strerror(code));
        QString reason;
        switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_OPERATION_TIMEDOUT:
            reason = QStringLiteral("servidor de e-mail %1:%2 inacessível").arg(m_settings.smtpHost)
                         .arg(m_settings.smtpPort);
            break;
        case CURLE_LOGIN_DENIED:
            reason = QStringLiteral("usuário ou senha do servidor de e-mail recusados");
            break;
        case CURLE_USE_SSL_FAILED:
            reason = QStringLiteral("o servidor de e-mail não oferece conexão segura (STARTTLS)");
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
            reason = QStringLiteral("falha na conexão segura com o servidor de e-mail");
            break;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        default:
            reason = response >= 400 ? QStringLiteral("o servidor de e-mail recusou a mensagem (código %1)")
                                           .arg(response)
                                     : QStringLiteral("falha no envio");
            break;
        }
        throw EMailError(QStringLiteral("E-mail não enviado: %1 (%2).").arg(reason, detail).toStdString());
    }
    return lastReply.isEmpty() ? QStringLiteral("%1").arg(response) : QString::fromUtf8(lastReply);
}

std::unique_ptr<MailTransport> MakeMailTransport(const MailSettings &settings)
{
    if (!settings.smtpHost.isEmpty())
        return std::make_unique<SmtpTransport>(settings);
    return std::make_unique<OutboxTransport>(settings.outbox);
}
