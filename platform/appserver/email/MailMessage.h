#pragma once
// An Internet message (RFC 5322) with MIME parts (RFC 2045/2046): a plain-text body
// and attachments, all base64, headers with non-ASCII text as RFC 2047 encoded
// words, lines of at most 76 characters ending in CRLF. Addresses are checked
// before use so that no value can add a header or a recipient.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

// A message that cannot be written (a bad address). what() is Portuguese.
class EMailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MailAttachment {
    QString fileName;
    QByteArray contentType; // "application/pdf"
    QByteArray data;
};

class MailMessage {
public:
    QString fromName;
    QString fromAddress;
    QStringList to;          // bare addresses
    QString subject;
    QString body;            // plain text, '\n' line ends
    QList<MailAttachment> attachments;
    QDateTime date = QDateTime::currentDateTime();

    // The whole message. Throws EMailError when an address is not valid.
    QByteArray ToRfc5322() const;
    // The Message-ID (without angle brackets): the one set, else the one made by the
    // last ToRfc5322. Set it before sending when the attempt is recorded first.
    QString messageId() const { return m_messageId; }
    void setMessageId(const QString &id) { m_messageId = id; }
    // A new unique Message-ID in the sender's domain.
    static QString NewMessageId(const QString &fromAddress);

    // One plain address (local@domain.tld): no spaces, quotes, brackets or line
    // breaks.
    static bool IsValidAddress(const QString &address);
    // The addresses of a field that may hold several, separated by ';' or ','.
    // Throws EMailError naming the first bad one; an empty list is refused too.
    static QStringList ParseAddressList(const QString &field);

private:
    mutable QString m_messageId;
};
