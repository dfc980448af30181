#pragma once
// The host session: who is working, on which company and branch, on which date and
// against which application server. It is read from an INI file (QSettings) when the
// host starts and can be set field by field (the host's menus, tests). There is one
// session per process, reached through HostSession(); the routines EmprProc,
// FiliProc, DataProc, WebURL... read it. The keys are listed in docs/framework.md.
//
// The access token for the application server is a secret: it has no built-in
// value, it comes from the file or from the environment variable NFSE_ACCESS_TOKEN
// (which wins), and nothing here ever puts it in a log, a message or a description.
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

// Raised when a session file cannot be used (missing, unreadable, a value of the
// wrong form). The message is in Portuguese and names the file and the key, never a
// secret's value. The session keeps what it held before the failed load.
class ESessionError : public std::runtime_error {
public:
    explicit ESessionError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// An application server's address.
struct ServerAddress {
    QString host;
    int port = 0;
    bool operator==(const ServerAddress &) const = default;
};

class Session {
public:
    static constexpr int DefaultPort = 8211;
    static constexpr int DefaultCallTimeoutMs = 60000;
    static constexpr qint64 DefaultMaxMessageBytes = 64LL * 1024 * 1024;
    static constexpr char TokenEnvironmentVariable[] = "NFSE_ACCESS_TOKEN";
    static constexpr char FileEnvironmentVariable[] = "NFSE_HOST_INI";

    // Reads `path` and replaces every field with the file's values (a key the file
    // lacks takes its default). On failure raises ESessionError and changes nothing.
    void LoadFromFile(const QString &path);
    // The file named by NFSE_HOST_INI, "" when it is not set; the host loads it when
    // its command line names no other.
    static QString DefaultFilePath();
    // Back to the defaults: no file, no company, today as processing date, loopback.
    void Reset();
    // The file last loaded, empty when none. Other parts of the framework (the
    // database connection) read their own groups from it.
    QString FilePath() const { return m_filePath; }

    QString Company() const { return m_company; }
    QString Branch() const { return m_branch; }
    QString BillingBranch() const { return m_billingBranch; }
    QString OperatorCode() const { return m_operator; }
    int ActiveModule() const { return m_activeModule; }
    bool BranchFixed() const { return m_branchFixed; }
    // The processing date of `branch`: its own when the file gives one, else the
    // session's; never invalid (today when nothing was set).
    QDate ProcessingDate(const QString &branch) const;
    QDate ProcessingDate() const { return m_processingDate; }
    QString ServerHost() const { return m_serverHost; }
    int ServerPort() const { return m_serverPort; }
    // The further servers of the installation (server/fallback), tried in order at
    // connect time when the one at ServerHost:ServerPort cannot be reached.
    QList<ServerAddress> FallbackServers() const { return m_fallbackServers; }
    // The environment variable when set and not empty, else the file's value, else
    // empty. Never log or show it.
    QString AccessToken() const;
    int CallTimeoutMs() const { return m_callTimeoutMs; }
    qint64 MaxMessageBytes() const { return m_maxMessageBytes; }
    // TLS to the application server: what server/tls says, none when it is not set
    // (then on exactly for a server off loopback, see core/net/NetSession.h).
    std::optional<bool> Tls() const { return m_tls; }
    // PEM file of the authorities that may sign the server's certificate; empty: the
    // system's store.
    QString TlsCaFile() const { return m_tlsCaFile; }
    // PEM file of a self-signed server certificate accepted as it is (name and dates
    // are still checked); empty: none.
    QString TlsServerCertificate() const { return m_tlsServerCertificate; }

    void SetCompany(const QString &code) { m_company = code; }
    void SetBranch(const QString &code) { m_branch = code; }
    void SetBillingBranch(const QString &code) { m_billingBranch = code; }
    void SetOperatorCode(const QString &code) { m_operator = code; }
    // Module numbers are one byte in the host; anything else raises ESessionError.
    void SetActiveModule(int number);
    void SetBranchFixed(bool fixed) { m_branchFixed = fixed; }
    // An invalid date raises ESessionError.
    void SetProcessingDate(const QDate &date);
    void SetProcessingDate(const QString &branch, const QDate &date);
    void SetServerHost(const QString &host) { m_serverHost = host; }
    // A port outside 1..65535 raises ESessionError.
    void SetServerPort(int port);
    void SetFallbackServers(const QList<ServerAddress> &servers) { m_fallbackServers = servers; }
    // "host[:port], host[:port]..." (an IPv6 address in brackets: "[::1]:8212"); a
    // server without its port takes `defaultPort`. Nothing for an empty text; throws
    // ESessionError naming the item for one it cannot read.
    static QList<ServerAddress> ParseServerList(const QString &text, int defaultPort);
    void SetAccessToken(const QString &token) { m_token = token; }
    void SetCallTimeoutMs(int milliseconds);
    void SetMaxMessageBytes(qint64 bytes);
    void SetTls(std::optional<bool> on) { m_tls = on; }
    void SetTlsCaFile(const QString &path) { m_tlsCaFile = path; }
    void SetTlsServerCertificate(const QString &path) { m_tlsServerCertificate = path; }

private:
    QString m_filePath;
    QString m_company;
    QString m_branch;
    QString m_billingBranch;
    QString m_operator;
    int m_activeModule = 0;
    bool m_branchFixed = false;
    QDate m_processingDate = QDate::currentDate();
    QHash<QString, QDate> m_branchDates;
    QString m_serverHost = QStringLiteral("127.0.0.1");
    int m_serverPort = DefaultPort;
    QList<ServerAddress> m_fallbackServers;
    QString m_token;
    int m_callTimeoutMs = DefaultCallTimeoutMs;
    qint64 m_maxMessageBytes = DefaultMaxMessageBytes;
    std::optional<bool> m_tls;
    QString m_tlsCaFile;
    QString m_tlsServerCertificate;
};

// The process's session. Starts with the defaults; the host loads its file into it.
Session &HostSession();
