#pragma once
// A local SMTP server for the e-mail suites: Python's aiosmtpd (smtp_server.py) on a
// free loopback port, with STARTTLS on a certificate made for the test and AUTH with
// one user; every message it takes is stored as N.eml beside N.env.
#include "platform/appserver/email/MailTransport.h"

#include <QProcess>
#include <QTemporaryDir>

class LocalSmtp {
public:
    explicit LocalSmtp(bool tls);
    ~LocalSmtp();
    MailSettings Settings() const;
    QByteArray Stored(const char *name) const;

    QTemporaryDir dir;
    QProcess server;
    QString cert;
    quint16 port = 0;
    bool ok = false;
    QString error;
};
