#pragma once
// Where the server's e-mail goes. By default each message is written as an .eml file
// (RFC 5322) into an outbox folder, where a mail system or a person can pick it up;
// with an SMTP host in the settings it is sent through libcurl's SMTP client, with
// STARTTLS unless told otherwise. The password comes from the settings or the
// environment and is never logged nor put in an error text.
#include "MailMessage.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

struct MailSettings {
    QString fromAddress;       // email/from
    QString fromName;          // email/fromname (default: the provider's name)
    QString outbox;            // email/outbox (default "outbox" beside the settings file)

    QString smtpHost;          // smtp/host: empty means the outbox
    int smtpPort = 587;        // smtp/port
    QString smtpUser;          // smtp/user
    QString smtpPassword;      // NFSE_SMTP_PASSWORD, else smtp/password
    bool startTls = true;      // smtp/starttls
    QString caFile;            // smtp/cafile: CA bundle for the server's certificate
    int timeoutSeconds = 60;   // smtp/timeoutseconds

    // `value` reads "group/key"; relative paths are taken from `baseDir`; the
    // password is passed apart because it is a secret (environment first).
    static MailSettings FromSettings(const std::function<QVariant(const QString &, const QVariant &)> &value,
                                     const QString &baseDir, const QString &password);
};

class MailTransport {
public:
    virtual ~MailTransport() = default;
    // Delivers the message; throws EMailError (Portuguese) when it could not.
    virtual void Send(const MailMessage &message) = 0;
    // "caixa de saída /path" or "SMTP host:port", for the log.
    virtual QString Describe() const = 0;
};

class OutboxTransport : public MailTransport {
public:
    explicit OutboxTransport(QString folder);
    void Send(const MailMessage &message) override;
    QString Describe() const override;
    // The file written by the last Send.
    QString lastFile() const { return m_lastFile; }

private:
    QString m_folder;
    QString m_lastFile;
};

class SmtpTransport : public MailTransport {
public:
    explicit SmtpTransport(MailSettings settings);
    void Send(const MailMessage &message) override;
    QString Describe() const override;

private:
    MailSettings m_settings;
};

// SMTP when a host is set, else the outbox.
std::unique_ptr<MailTransport> MakeMailTransport(const MailSettings &settings);
