#pragma once
// Reading a stored message (an .eml of the outbox or of the test SMTP server): a header
// with folding undone and encoded words decoded, and the decoded base64 content of the
// MIME part whose headers contain `marker`.
#include <QByteArray>
#include <QString>

QString MailHeader(const QByteArray &message, const QByteArray &name);
QByteArray MailPart(const QByteArray &message, const QByteArray &marker);
