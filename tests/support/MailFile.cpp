// Reading a stored message; see MailFile.h.
#include "tests/support/MailFile.h"

#include <QRegularExpression>

QString MailHeader(const QByteArray &message, const QByteArray &name)
{
    QByteArray unfolded = message.left(message.indexOf("\r\n\r\n"));
    unfolded.replace("\r\n ", " ");
    for (const QByteArray &line : unfolded.split('\n')) {
        if (!line.startsWith(name + ": "))
            continue;
        const QString value = QString::fromLatin1(line.mid(name.size() + 2).trimmed());
        static const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?([^?]*)\\?=\\s?"));
        QString decoded;
        qsizetype at = 0;
        for (auto it = word.globalMatch(value); it.hasNext();) {
            const auto match = it.next();
            decoded += value.mid(at, match.capturedStart() - at);
            decoded += QString::fromUtf8(QByteArray::fromBase64(match.captured(1).toLatin1()));
            at = match.capturedEnd();
        }
        return decoded + value.mid(at);
    }
    return {};
}

QByteArray MailPart(const QByteArray &message, const QByteArray &marker)
{
    const qsizetype at = message.indexOf(marker);
    if (at < 0)
        return {};
    const qsizetype start = message.indexOf("\r\n\r\n", at) + 4;
    const qsizetype end = message.indexOf("\r\n--", start);
    return QByteArray::fromBase64(message.mid(start, end - start).replace("\r\n", ""));
}
