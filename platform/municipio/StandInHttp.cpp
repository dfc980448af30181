// The stand-ins' loopback HTTP(S) server; see StandInHttp.h.
#include "platform/municipio/StandInHttp.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QSslServer>
#include <QSslSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Turns INI keys into server settings, answers HTTP requests on a loopback port, and gives the
// programs around it their signal handling and event loop. FromIni validates the settings; Listen
// picks a TLS or plain server from them and passes pending connections to Accept. Accept ties a
// few closures to one shared Exchange, which gathers bytes across readyRead signals until headers
// and body are complete, then calls the handler and writes what Response builds. A program calls
// BlockStopSignals first, then Listen, and Run last, because the URL that Run prints needs the
// bound port.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

// One HTTP exchange on a connection: the request is read whole, answered, closed.
struct Exchange {
    QByteArray buffer;
    // Stays -1 until the blank line after the headers arrives; then it is the body's offset in
    // buffer, and so also tells that the headers are parsed.
    qsizetype bodyStart = -1;
    // The announced body size: 0 when the request has no Content-Length, -1 before parsing or when
    // the value is not a number.
    qsizetype length = -1;
    // Set as soon as a reply is decided, even one still held back by the delay, so that later
    // bytes cannot start a second answer.
    bool answered = false;
    StandInRequest request;
};

QByteArray Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 503: return "Service Unavailable";
    // Unlisted codes fall back by class: 502 gives "Internal Server Error", 422 gives "Error".
    default: return status >= 500 ? "Internal Server Error" : "Error";
    }
}

} // namespace

// Compares names byte by byte, so the caller must pass lower case, as Accept stores them. A
// repeated header yields its first value, an absent one an empty array.
QByteArray StandInRequest::Header(const QByteArray &lowerName) const
{
    for (const auto &[name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

QString StandInHttpSettings::PathOf(const QSettings &ini, const QString &key, const QString &base)
{
    const QString text = ini.value(key).toString().trimmed();
    // An empty value stays empty, since callers read that as "not set"; joined to base it would
    // name the directory. With base "/etc/x", "tls/a.pem" becomes "/etc/x/tls/a.pem".
    return text.isEmpty() || QDir::isAbsolutePath(text) ? text : QDir(base).filePath(text);
}

// Fills out key by key and stops at the first bad one, so after false out holds a mix of new and
// earlier values and should not be used.
bool StandInHttpSettings::FromIni(const QSettings &ini, const QString &group, const QString &base,
                                  const char *passphraseVariable, StandInHttpSettings &out, QString &error)
{
    const auto key = [&](const char *name) { return group + u'/' + QLatin1String(name); };
    out.listen = QHostAddress(ini.value(key("listen"), QStringLiteral("127.0.0.1")).toString());
    if (out.listen.isNull() || !out.listen.isLoopback()) {
        error = QStringLiteral("[%1] listen deve ser um endereço local (127.0.0.1 ou ::1).").arg(group);
        return false;
    }
    bool ok = true;
    const int port = ini.value(key("port"), 0).toInt(&ok);
    if (!ok || port < 0 || port > 65535) {
        error = QStringLiteral("[%1] port inválido.").arg(group);
        return false;
    }
    out.port = quint16(port);
    out.delayMs = ini.value(key("delayms"), 0).toInt(&ok);
    if (!ok || out.delayMs < 0) {
        error = QStringLiteral("[%1] delayms inválido.").arg(group);
        return false;
    }
    const QString drop = ini.value(key("dropafterread"), QStringLiteral("false")).toString().trimmed().toLower();
    // Only the two words pass, in either case; "1" or "yes" is an error rather than a silent
    // false.
    if (drop != QLatin1String("true") && drop != QLatin1String("false")) {
        error = QStringLiteral("[%1] dropafterread deve ser true ou false.").arg(group);
        return false;
    }
    out.dropAfterRead = drop == QLatin1String("true");
    out.faultMatch = ini.value(key("faultmatch")).toString().trimmed().toUtf8();

    const QString certificate = PathOf(ini, key("certificate"), base);
    // The privatekey key is looked at only when a certificate is set; without one the server
    // speaks plain HTTP.
    if (!certificate.isEmpty()) {
        out.certificateChain = QSslCertificate::fromPath(certificate, QSsl::Pem);
        QFile keyFile(PathOf(ini, key("privatekey"), base));
        if (out.certificateChain.isEmpty()) {
            error = QStringLiteral("certificado ilegível: %1").arg(certificate);
            return false;
        }
        if (!keyFile.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("chave privada ilegível: %1").arg(keyFile.fileName());
            return false;
        }
        const QByteArray pem = keyFile.readAll();
        const QByteArray passphrase = qEnvironmentVariable(passphraseVariable).toUtf8();
        // QSslKey must be told the algorithm beforehand, so RSA is tried first and EC only if that
        // left the key null. The loop relies on out arriving without a key: one already there
        // would be kept.
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec})
            if (out.privateKey.isNull())
                out.privateKey = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey, passphrase);
        // A wrong passphrase ends here too, with the same message as a damaged file, because
        // QSslKey only reports a null key.
        if (out.privateKey.isNull()) {
            error = QStringLiteral("chave privada ilegível: %1").arg(keyFile.fileName());
            return false;
        }
    }
    const QString clientCa = PathOf(ini, key("clientca"), base);
    if (!clientCa.isEmpty()) {
        out.clientAuthorities = QSslCertificate::fromPath(clientCa, QSsl::Pem);
        if (out.clientAuthorities.isEmpty()) {
            error = QStringLiteral("autoridades de clientes ilegíveis: %1").arg(clientCa);
            return false;
        }
        // Listen looks at the client authorities only in its TLS branch, so over plain HTTP they
        // would have no effect; the combination is refused instead.
        if (out.certificateChain.isEmpty()) {
            error = QStringLiteral("[%1] clientca exige HTTPS (certificate e privatekey).").arg(group);
            return false;
        }
    }
    return true;
}

StandInHttpServer::StandInHttpServer(StandInHttpSettings settings, Handler handler)
    : m_settings(std::move(settings)), m_handler(std::move(handler))
{
}

StandInHttpServer::~StandInHttpServer() = default;

// Content-Length counts the body even when headOnly leaves it out, as HEAD requires. An empty
// contentType drops that header line. For 200 and the body "ok" the length line reads
// "Content-Length: 2".
QByteArray StandInHttpServer::Response(int status, const QByteArray &contentType, const QByteArray &body, bool headOnly)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + Reason(status) + "\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return headOnly ? out : out + body;
}

// Builds the server, connects its signal and only then listens, so no connection can arrive
// unnoticed. With port 0 the system chooses the port, which BaseUrl reads back afterwards.
bool StandInHttpServer::Listen(QString &error)
{
    if (!m_settings.certificateChain.isEmpty()) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(m_settings.certificateChain);
        tls.setPrivateKey(m_settings.privateKey);
        if (m_settings.clientAuthorities.isEmpty()) {
            tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        } else {
            // Only these authorities, not the system's: the handshake fails for any other.
            tls.setCaCertificates(m_settings.clientAuthorities);
            tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        }
        server->setSslConfiguration(tls);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        // Drains the queue, since several connections may be waiting by the time the slot runs.
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            Accept(socket);
    });
    if (!m_server->listen(m_settings.listen, m_settings.port)) {
        error = QStringLiteral("não foi possível escutar em %1:%2: %3")
                    .arg(m_settings.listen.toString()).arg(m_settings.port).arg(m_server->errorString());
        return false;
    }
    return true;
}

QString StandInHttpServer::BaseUrl() const
{
    const QString host = m_settings.listen.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(m_settings.listen.toString())
                             : m_settings.listen.toString();
    return QStringLiteral("%1://%2:%3")
        .arg(m_settings.certificateChain.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"), host)
        .arg(m_server ? m_server->serverPort() : m_settings.port);
}

// Sets up the closures that serve one connection. They hold the Exchange by shared pointer, so it
// lives as long as the slot or a pending delayed answer needs it.
void StandInHttpServer::Accept(QTcpSocket *socket)
{
    auto exchange = std::make_shared<Exchange>();
    // The socket deletes itself after disconnecting, possibly while an answer is still delayed;
    // the guard then turns null and the closures return early.
    QPointer<QTcpSocket> guard(socket);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (auto *tls = qobject_cast<QSslSocket *>(socket))
        connect(tls, &QSslSocket::sslErrors, tls, [tls](const QList<QSslError> &) { tls->abort(); });
    // A fault applies to the request line it matches; before the line is read, no fault.
    const auto faulted = [this, exchange] {
        const QByteArray line = exchange->request.method + ' ' + exchange->request.path;
        return m_settings.faultMatch.isEmpty() || line.startsWith(m_settings.faultMatch);
    };
    // The fault flag is true only for the handler's answers. The 400 and 413 refusals pass false
    // and go out at once, whatever faults are configured.
    const auto reply = [this, guard, exchange, faulted](const QByteArray &bytes, bool fault) {
        exchange->answered = true;
        if (fault && m_settings.dropAfterRead && faulted()) {
            if (guard)
                guard->abort();
            return;
        }
        // Copies the bytes because it may run after reply has returned. disconnectFromHost closes
        // only once the written bytes have been sent, whereas abort would discard them.
        const auto send = [guard, bytes] {
            if (!guard)
                return;
            guard->write(bytes);
            guard->disconnectFromHost();
        };
        if (fault && m_settings.delayMs > 0 && faulted())
            QTimer::singleShot(m_settings.delayMs, guard.data(), send);
        else
            send();
    };
    // Runs on each arrival of data and resumes from what the Exchange already holds, so a request
    // may come in any number of pieces.
    const auto onData = [this, guard, exchange, reply] {
        if (!guard || exchange->answered)
            return;
        exchange->buffer += guard->readAll();
        if (exchange->bodyStart < 0) {
            const qsizetype end = exchange->buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (exchange->buffer.size() > kMaxHeaderBytes)
                    reply(Response(400, "text/plain", "cabecalho grande demais"), false);
                return;
            }
            // Skips the four bytes of the blank line: in "GET / HTTP/1.1\r\n\r\n" the end is at 14
            // and the body starts at 18.
            exchange->bodyStart = end + 4;
            // Splitting at '\n' leaves a '\r' on the lines; the trimmed calls below remove it.
            const QList<QByteArray> lines = exchange->buffer.left(end).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            exchange->length = 0;
            StandInRequest &request = exchange->request;
            request.method = requestLine.value(0);
            const QByteArray target = requestLine.value(1);
            const qsizetype question = target.indexOf('?');
            // "/a?x=1" gives the path "/a" and the query "x=1". Fault matching uses the path, so
            // it never sees the query.
            request.path = question < 0 ? target : target.left(question);
            request.query = question < 0 ? QByteArray() : target.mid(question + 1);
            for (const QByteArray &line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name == "content-length") {
                    bool ok = false;
                    exchange->length = value.toLongLong(&ok);
                    if (!ok)
                        exchange->length = -1;
                }
            }
            // A Content-Length that is negative or not a number gets the same 413 as one above the
            // limit; a body of exactly maxBodyBytes is accepted.
            if (exchange->length < 0 || exchange->length > m_settings.maxBodyBytes)
                return reply(Response(413, "text/plain", "corpo grande demais"), false);
        }
        if (exchange->buffer.size() - exchange->bodyStart < exchange->length)
            return;
        StandInRequest &request = exchange->request;
        // Takes only the announced length; bytes after it are ignored, as the connection serves
        // one request.
        request.body = exchange->buffer.mid(exchange->bodyStart, exchange->length);
        if (auto *tls = qobject_cast<QSslSocket *>(guard.data()))
            request.clientCertificate = tls->peerCertificate();
        // The handler runs here, before reply considers any fault, so its effects stand even if
        // the answer is delayed or dropped.
        const StandInReply answer = m_handler(request);
        reply(Response(answer.status, answer.contentType, answer.body, request.method == "HEAD"), true);
    };
    connect(socket, &QTcpSocket::readyRead, this, onData);
    // Data may have arrived before readyRead was connected, and no further signal would announce
    // it.
    onData();
}

namespace StandInProgram {

namespace {
// One set for both users: signalfd delivers only signals that are blocked, so BlockStopSignals and
// Run must name the same ones.
sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}
} // namespace

// New threads inherit the mask. Called after a thread had started, that thread could still take
// SIGTERM and end the process by the default action.
void BlockStopSignals()
{
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

QString ConfigFile(QCoreApplication &app, const QString &description)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringList{QStringLiteral("c"), QStringLiteral("config")},
                                          QStringLiteral("Arquivo de configuração (INI)."), QStringLiteral("arquivo"));
    parser.addOption(configOption);
    // Ends the program by itself for --help or an unknown option, so the code below sees only a
    // valid command line.
    parser.process(app);
    const QString path = parser.value(configOption);
    return path.isEmpty() || !QFileInfo::exists(path) ? QString() : path;
}

int Fail(const QString &program, const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(text));
    return 2;
}

int Run(QCoreApplication &app, const QString &program, const QString &url)
{
    const sigset_t set = StopSignals();
    const int signalFd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    QSocketNotifier notifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [signalFd] {
        signalfd_siginfo info;
        // Empties the descriptor, which is non-blocking, so the read fails and ends the loop once
        // no signal is left.
        while (::read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
        }
        QCoreApplication::quit();
    });
    // Writing to a connection the peer has closed would otherwise kill the process through
    // SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("%s: pronto em %s\n", qPrintable(program), qPrintable(url));
    // Stdout is fully buffered when it is a pipe, so a parent process waiting for the ready line
    // would not see it without the flush.
    std::fflush(stdout);
    const int code = app.exec();
    ::close(signalFd);
    return code;
}

} // namespace StandInProgram
