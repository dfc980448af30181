#pragma once
// The loopback HTTP(S) server the stand-ins of the municipal services share
// (nfse-municipio, nfse-nacional): one request per connection, read whole within
// bounds, handed to the stand-in's handler, answered and closed. HTTPS when a
// certificate is set; with client authorities set, mutual TLS: a client without a
// certificate, or with one that is expired or not issued by them, is refused in the
// TLS handshake and never reaches the handler.
//
// Faults for tests, on the requests whose "METHOD /path" starts with faultMatch (all
// when empty): delayMs holds the answer back (the request is carried out at once, as
// a slow service that already did the work), dropAfterRead carries the request out
// and closes the connection without an answer (the reply lost on the way back).
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

#include <functional>
#include <memory>

class QSettings;
class QTcpSocket;

struct StandInHttpSettings {
    QHostAddress listen = QHostAddress::LocalHost;
    quint16 port = 0;                        // 0: a free port
    QList<QSslCertificate> certificateChain; // empty: plain HTTP
    QSslKey privateKey;
    QList<QSslCertificate> clientAuthorities; // set: a client certificate they issued is required
    int delayMs = 0;
    bool dropAfterRead = false;
    QByteArray faultMatch;
    qsizetype maxBodyBytes = 8 * 1024 * 1024;

    // Reads the keys of `group` (listen, port, certificate, privatekey, clientca,
    // delayms, dropafterread, faultmatch) with relative paths taken from `base`; the
    // key's passphrase from the environment variable `passphraseVariable`. False with
    // a Portuguese `error` naming the key.
    static bool FromIni(const QSettings &ini, const QString &group, const QString &base,
                        const char *passphraseVariable, StandInHttpSettings &out, QString &error);
    // The INI value of `key` as a path, relative ones taken from `base`.
    static QString PathOf(const QSettings &ini, const QString &key, const QString &base);
};

struct StandInRequest {
    QByteArray method;
    QByteArray path;  // without the query
    QByteArray query;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QSslCertificate clientCertificate;            // null over plain HTTP
    QByteArray Header(const QByteArray &lowerName) const;
};

struct StandInReply {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;
};

class StandInHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<StandInReply(const StandInRequest &)>;
    StandInHttpServer(StandInHttpSettings settings, Handler handler);
    ~StandInHttpServer() override;

    bool Listen(QString &error);
    // "https://127.0.0.1:PORT" (no trailing slash).
    QString BaseUrl() const;
    const StandInHttpSettings &Settings() const { return m_settings; }

    static QByteArray Response(int status, const QByteArray &contentType, const QByteArray &body, bool headOnly = false);

private:
    void Accept(QTcpSocket *socket);

    StandInHttpSettings m_settings;
    Handler m_handler;
    std::unique_ptr<QTcpServer> m_server;
};

class QCoreApplication;

// What the stand-ins' programs share around their server: the stop signals blocked
// before Qt starts a thread, the settings file of "-c", and the loop that prints the
// ready line ("<program>: pronto em <url>") and runs until SIGTERM or SIGINT.
namespace StandInProgram {
void BlockStopSignals();
// The settings file given with -c (or --config); empty when none or missing.
QString ConfigFile(QCoreApplication &app, const QString &description);
// Prints "<program>: <text>" on stderr; the exit code of a failed start.
int Fail(const QString &program, const QString &text);
int Run(QCoreApplication &app, const QString &program, const QString &url);
} // namespace StandInProgram
