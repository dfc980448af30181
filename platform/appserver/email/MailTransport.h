#pragma once
// Where the server's e-mail goes. By default each message is written as an .eml file
// (RFC 5322) into an outbox folder, where a mail system or a person can pick it up;
// with an SMTP host in the settings it is sent through libcurl's SMTP client, with
// STARTTLS unless told otherwise. The password comes from the settings or the
// environment and is never logged nor put in an error text.
//
// A send answers its proof (the SMTP server's final reply, the outbox file), fails
// for certain, or ends in doubt when the data went out without that proof; the outbox
// can afterwards say whether a message of a given Message-ID was delivered.
#include "platform/appserver/email/MailMessage.h"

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
    // email/leaseseconds: an attempt without an outcome for longer than this was
    // interrupted (never less than the SMTP time plus a minute).
    int leaseSeconds = 900;

    // `value` reads "group/key"; relative paths are taken from `baseDir`; the
    // password is passed apart because it is a secret (environment first).
    static MailSettings FromSettings(const std::function<QVariant(const QString &, const QVariant &)> &value,
                                     const QString &baseDir, const QString &password);
};

// The message may have been delivered: its data went out but the server's final
// reply never came (a dropped connection, a timeout). Not a failure to retry blindly.
class EMailUncertain : public EMailError {
public:
    using EMailError::EMailError;
};

// What became of an earlier message, looked up by its Message-ID.
enum class MailLookup { Delivered, NotDelivered, Unknown };

class MailTransport {
public:
    virtual ~MailTransport() = default;
    // Delivers the message and answers the proof of it: the SMTP server's reply or
    // the outbox file. Throws EMailUncertain when the message may have gone without
    // that proof, EMailError (Portuguese) when it certainly did not go.
    virtual QString Send(const MailMessage &message) = 0;
    // "caixa de saída /path" or "SMTP host:port", for the log.
    virtual QString Describe() const = 0;
    // Whether the message of that Message-ID was delivered; `where` gets the proof.
    // Unknown where the transport keeps no trace of what it sent.
    virtual MailLookup Lookup(const QString &messageId, QString &where) const
    {
        Q_UNUSED(messageId);
        Q_UNUSED(where);
        return MailLookup::Unknown;
    }
};

// Each message is one file named after its time and Message-ID, written whole or not
// at all, so a message's file tells whether it was delivered.
class OutboxTransport : public MailTransport {
public:
    explicit OutboxTransport(QString folder);
    QString Send(const MailMessage &message) override;
    QString Describe() const override;
    MailLookup Lookup(const QString &messageId, QString &where) const override;
    // The file written by the last Send.
    QString lastFile() const { return m_lastFile; }

private:
    QString m_folder;
    QString m_lastFile;
};

class SmtpTransport : public MailTransport {
public:
    explicit SmtpTransport(MailSettings settings);
    QString Send(const MailMessage &message) override;
    QString Describe() const override;

private:
    MailSettings m_settings;
};

// SMTP when a host is set, else the outbox.
std::unique_ptr<MailTransport> MakeMailTransport(const MailSettings &settings);
