#pragma once
// A local SMTP server for the e-mail suites: Python's aiosmtpd (smtp_server.py) on the
// loopback port the system gives it, with STARTTLS on a certificate made for the test
// and AUTH with one user; every message it takes is stored as N.eml beside N.env.
// Behave() makes it drop the connection or delay its reply after storing a message.
#include "platform/appserver/email/MailTransport.h"
#include "tests/support/MailFile.h"

#include <QProcess>
#include <QTemporaryDir>

class LocalSmtp {
public:
    explicit LocalSmtp(bool tls);
    ~LocalSmtp();
    MailSettings Settings() const;
    QByteArray Stored(const char *name) const;
    // "drop", "delay S", "refuse", or empty for the normal 250 reply; from the next message on.
    void Behave(const QByteArray &behaviour);
    // Messages stored so far.
    int Received() const;

    QTemporaryDir dir;
    QProcess server;
    QString cert;
    quint16 port = 0;
    bool ok = false;
    QString error;
};
