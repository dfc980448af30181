#pragma once
// Settings of nfse-appserver: an INI file (QSettings) read once at start, with the
// secrets also from the environment. Read-only after loading, so every worker may
// read it. The access token is required and has no built-in value; it is never
// logged. The TLS certificate and key are read and checked here, so that a bad file
// stops the server at start rather than failing every handshake. Keys are listed in
// docs/protocol.md.
#include "platform/framework/core/db/Database.h"

#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <stdexcept>

class ESettingsError : public std::runtime_error {
public:
    explicit ESettingsError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

class ServerSettings {
public:
    // Loads `path` (may be empty: defaults and environment only). Throws
    // ESettingsError with a Portuguese text for a missing file, a bad value, no
    // token, a database other than Firebird, an unreadable certificate or key, or a
    // listen address off loopback without a certificate.
    static ServerSettings Load(const QString &path);

    static constexpr char TokenEnvironmentVariable[] = "NFSE_APPSERVER_TOKEN";
    static constexpr char KeyPassphraseEnvironmentVariable[] = "NFSE_APPSERVER_KEY_PASSPHRASE";

    QString path;
    QString listenAddress = QStringLiteral("127.0.0.1");
    quint16 port = 8211;
    int workers = 16; // 16 clients listing at once: 4 workers made them queue (bench/appserver scaling_bench)
    // Processes that fetch the big lists (platform/appserver/ListProcesses.h): 0 runs
    // them on the workers. By default as many as workers (at most 16) when the
    // database is on a Firebird server, 0 for the embedded file.
    int listProcesses = 0;
    qint64 maxMessageBytes = 64 * 1024 * 1024;
    int maxConnections = 256;
    // Guards of the door against clients that do not behave (docs/protocol.md,
    // "Limits"): a connection that has made no call with the right token within
    // authTimeoutMs is closed; at most maxPerAddress connections from one address;
    // before the token a connection may hold only preAuthMessageBytes of a message;
    // all connections together hold at most maxBufferedBytes of unread messages; the
    // maxProtocolErrors-th bad message closes the connection; lines about connections
    // that have not shown the token are written at most logLinesPerSecond a second.
    int authTimeoutMs = 5000;
    int maxPerAddress = 64;
    qint64 preAuthMessageBytes = 64 * 1024;
    qint64 maxBufferedBytes = qint64(256) << 20;
    int maxProtocolErrors = 3;
    int logLinesPerSecond = 20;
    QString logFile; // empty: standard error
    // The host database, group [database] (docs/database.md); the password never
    // leaves this struct except into the driver.
    nfse::db::TDatabaseSettings database;
    // Sign-in, group [session]: a session ends after idle minutes without a call; a
    // user is locked for lockMinutes after maxAttempts wrong passwords in a row.
    double sessionIdleMinutes = 30;
    int sessionMaxAttempts = 5;
    double sessionLockMinutes = 15;
    // TLS, on when server/certificate is set: the certificate with its chain (the
    // server's own first) and the private key, already decrypted with its passphrase
    // (which is not kept).
    QList<QSslCertificate> certificateChain;
    QSslKey privateKey;
    bool Tls() const { return !certificateChain.isEmpty(); }

    // Any key of the file, "group/key" ("gateway/mode"), for the other parts of the
    // server. Secrets are read through Secret().
    QVariant Value(const QString &key, const QVariant &fallback = {}) const;
    // The keys of a group of the file, without the group ("gatewaykind" -> "1234567").
    QStringList Keys(const QString &group) const;
    // A secret: the environment variable `envName` when set, else the key of the
    // file; empty when neither has it.
    QString Secret(const QString &key, const char *envName) const;

    // Constant-time comparison with the configured token.
    bool TokenMatches(const QString &candidate) const;

private:
    QString m_token;
    QHash<QString, QVariant> m_values;
};
