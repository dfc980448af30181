// Writing of RFC 5322 messages with MIME parts.
#include "platform/appserver/email/MailMessage.h"

#include "contracts/EmailAddress.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

namespace {

const QByteArray kCrlf = QByteArrayLiteral("\r\n");

bool IsPlainAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// RFC 2047 "B" encoded words of at most 75 characters, folded onto continuation
// lines; pure printable ASCII stays as it is. Control characters never pass.
QByteArray EncodeHeaderText(const QString &text, int firstLineUsed)
{
    QString clean = text;
    clean.replace(QRegularExpression(QStringLiteral("[\\r\\n\\t]+")), QStringLiteral(" "));
    if (IsPlainAscii(clean) && firstLineUsed + clean.size() <= 76)
        return clean.toLatin1();
    QByteArray out;
    QByteArray chunk;
    const auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += kCrlf + ' ';
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < clean.size(); ++i) {
        QString one(clean[i]);
        if (clean[i].isHighSurrogate() && i + 1 < clean.size())
            one += clean[++i];
        const QByteArray bytes = one.toUtf8();
        if (chunk.size() + bytes.size() > 39) // 39 bytes -> 52 base64 characters, 64 with the frame
            flush();
        chunk += bytes;
    }
    flush();
    return out;
}

QByteArray Base64Lines(const QByteArray &data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + kCrlf;
    return out;
}

QByteArray RfcDate(const QDateTime &moment)
{
    const QLocale c = QLocale::c();
    const int offset = moment.offsetFromUtc() / 60;
    const QString zone = QStringLiteral("%1%2%3").arg(QChar(offset < 0 ? u'-' : u'+'))
                             .arg(qAbs(offset) / 60, 2, 10, QChar(u'0'))
                             .arg(qAbs(offset) % 60, 2, 10, QChar(u'0'));
    return (c.toString(moment, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")) + zone).toLatin1();
}

// A file name parameter: ASCII quoted, otherwise the RFC 2231 form.
QByteArray FileNameParameter(const char *name, const QString &fileName)
{
    if (IsPlainAscii(fileName) && !fileName.contains(u'"') && !fileName.contains(u'\\'))
        return QByteArray(name) + "=\"" + fileName.toLatin1() + '"';
    return QByteArray(name) + "*=UTF-8''" + fileName.toUtf8().toPercentEncoding();
}

} // namespace

bool MailMessage::IsValidAddress(const QString &address) { return EmailAddress::IsValid(address); }

QString MailMessage::NewMessageId(const QString &fromAddress)
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces) + u'@' + fromAddress.section(u'@', 1);
}

QStringList MailMessage::ParseAddressList(const QString &field)
{
    QStringList addresses;
    for (const QString &part : field.split(QRegularExpression(QStringLiteral("[;,]")))) {
        const QString address = part.trimmed();
        if (address.isEmpty())
            continue;
        if (!IsValidAddress(address))
            throw EMailError(QStringLiteral("Endereço de e-mail inválido: \"%1\".")
                                 .arg(QString(address).replace(QRegularExpression(QStringLiteral("[\\r\\n]")),
                                                               QStringLiteral(" ")))
                                 .toStdString());
        addresses << address;
    }
    if (addresses.isEmpty())
        throw EMailError("Endereço de e-mail não informado.");
    return addresses;
}

QByteArray MailMessage::ToRfc5322() const
{
    if (!IsValidAddress(fromAddress))
        throw EMailError(QStringLiteral("Endereço do remetente inválido: \"%1\".").arg(fromAddress).toStdString());
    if (to.isEmpty())
        throw EMailError("Endereço de e-mail não informado.");
    for (const QString &address : to)
        if (!IsValidAddress(address))
            throw EMailError(QStringLiteral("Endereço de e-mail inválido: \"%1\".").arg(address).toStdString());

    // A set id is used only when it cannot break the header.
    if (m_messageId.isEmpty() || !IsValidAddress(m_messageId))
        m_messageId = NewMessageId(fromAddress);
    const QByteArray boundary = "=_nfse_" + QUuid::createUuid().toByteArray(QUuid::Id128);

    QByteArray out;
    out += "Date: " + RfcDate(date) + kCrlf;
    out += "From: ";
    if (!fromName.trimmed().isEmpty()) {
        QString name = fromName.trimmed();
        if (IsPlainAscii(name) && !name.contains(u'"') && !name.contains(u'\\'))
            out += '"' + name.toLatin1() + "\" ";
        else
            out += EncodeHeaderText(name, 6) + kCrlf + ' ';
    }
    out += '<' + fromAddress.toLatin1() + '>' + kCrlf;
    out += "To: ";
    for (qsizetype i = 0; i < to.size(); ++i)
        out += (i ? QByteArray(",") + kCrlf + ' ' : QByteArray()) + '<' + to[i].toLatin1() + '>';
    out += kCrlf;
    out += "Subject: " + EncodeHeaderText(subject, 9) + kCrlf;
    out += "Message-ID: <" + m_messageId.toLatin1() + '>' + kCrlf;
    out += "MIME-Version: 1.0" + kCrlf;
    out += "Content-Type: multipart/mixed;" + kCrlf + " boundary=\"" + boundary + '"' + kCrlf;
    out += kCrlf;
    out += "This is a multi-part message in MIME format." + kCrlf;

    QString text = body;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\n', QStringLiteral("\r\n"));
    out += "--" + boundary + kCrlf;
    out += "Content-Type: text/plain; charset=UTF-8" + kCrlf;
    out += "Content-Transfer-Encoding: base64" + kCrlf + kCrlf;
    out += Base64Lines(text.toUtf8());

    for (const MailAttachment &file : attachments) {
        out += "--" + boundary + kCrlf;
        out += "Content-Type: " + file.contentType + "; " + FileNameParameter("name", file.fileName) + kCrlf;
        out += "Content-Transfer-Encoding: base64" + kCrlf;
        out += "Content-Disposition: attachment; " + FileNameParameter("filename", file.fileName) + kCrlf + kCrlf;
        out += Base64Lines(file.data);
    }
    out += "--" + boundary + "--" + kCrlf;
    return out;
}
