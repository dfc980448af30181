// Socket logic of the client end: bounded connect and call waits in a local event
// loop that excludes user input.
#include "platform/framework/core/net/RpcClient.h"
#include "platform/framework/core/net/NetError.h"
#include "platform/framework/core/net/NetSession.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace {

QString SocketErrorText(QAbstractSocket::SocketError error, const QString &qtText)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("conexão recusada");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("o servidor encerrou a conexão");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("servidor não encontrado");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("tempo de espera esgotado");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("falha de rede");
    default:
        return qtText;
    }
}

// Certificates of a PEM file named in the session; ENetError naming the key when
// the file cannot be used.
QList<QSslCertificate> ReadCertificates(const QString &path, const char *key, const QString &endpoint)
{
    // A regular file, read up to a bound: a device named by mistake must not stall
    // the screen. A CA bundle of a system store is some 200 KiB.
    constexpr qint64 MaxPemBytes = 8 << 20;
    QFile file(path);
    QList<QSslCertificate> certificates;
    if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly))
        certificates = QSslCertificate::fromData(file.read(MaxPemBytes), QSsl::Pem);
    if (certificates.isEmpty())
        throw ENetError(QStringLiteral("Não foi possível conectar ao servidor de aplicação em %1: o arquivo de "
                                       "certificados %2 (%3) não pode ser lido ou não contém certificados PEM.")
                            .arg(endpoint, path, QLatin1String(key)));
    return certificates;
}

bool Untrusted(QSslError::SslError e)
{
    switch (e) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::InvalidCaCertificate:
    case QSslError::CertificateRejected:
        return true;
    default:
        return false;
    }
}

// The one problem worth telling of a refused server certificate: who signed it
// first, then its dates, then its name.
QString CertificateProblem(const QList<QSslError> &errors, const QString &host)
{
    const QSslError *chosen = &errors.first();
    int best = 99;
    for (const QSslError &e : errors) {
        const int rank = Untrusted(e.error()) ? 0
                         : (e.error() == QSslError::CertificateExpired ||
                            e.error() == QSslError::CertificateNotYetValid)
                             ? 1
                         : e.error() == QSslError::HostNameMismatch ? 2
                                                                    : 3;
        if (rank < best) {
            best = rank;
            chosen = &e;
        }
    }
    const QString day = QStringLiteral("dd/MM/yyyy");
    switch (chosen->error()) {
    case QSslError::SelfSignedCertificate:
        return QStringLiteral("o certificado do servidor é autoassinado e não é o indicado na configuração da "
                              "sessão (server/tls_server_certificate)");
    case QSslError::HostNameMismatch:
        return QStringLiteral("o certificado do servidor não corresponde ao nome %1").arg(host);
    case QSslError::CertificateExpired:
        return QStringLiteral("o certificado do servidor expirou em %1")
            .arg(chosen->certificate().expiryDate().toLocalTime().toString(day));
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("o certificado do servidor só vale a partir de %1")
            .arg(chosen->certificate().effectiveDate().toLocalTime().toString(day));
    case QSslError::CertificateRevoked:
        return QStringLiteral("o certificado do servidor foi revogado");
    default:
        if (Untrusted(chosen->error()))
            return QStringLiteral("o certificado do servidor não foi emitido por uma autoridade certificadora "
                                  "confiável (server/tls_ca_file)");
        return QStringLiteral("o certificado do servidor é inválido (%1)").arg(chosen->errorString());
    }
}

// Marks the end of a wait from any of the signals that may end it.
struct Wait {
    QEventLoop loop;
    QString error;
    bool done = false;
    void finish(const QString &why = {})
    {
        if (done)
            return;
        done = true;
        error = why;
        loop.quit();
    }
};

} // namespace

RpcClient::RpcClient(QObject *parent) : QObject(parent) {}

RpcClient::~RpcClient()
{
    if (m_socket)
        m_socket->abort();
}

bool RpcClient::IsConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void RpcClient::Disconnect()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->abort();
    socket->deleteLater();
    m_reader.reset();
}

void RpcClient::Fail(const QString &message)
{
    Disconnect();
    throw ENetError(message);
}

bool RpcClient::ClosedByServer()
{
    m_socket->waitForReadyRead(0);
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return true;
    if (m_socket->bytesAvailable() == 0)
        return false;
    // Unasked for between calls: late answers to calls given up on, or the server's
    // last message (msgid 0) before it closes.
    try {
        m_reader->Feed(m_socket->readAll());
        Rpc::Message message;
        while (m_reader->Next(message))
            if (message.type == Rpc::TypeResponse && message.response.msgid == 0)
                return true;
    } catch (const EWireError &) {
        return true;
    }
    return false;
}

void RpcClient::Connect(const QString &host, quint16 port, const Options &options)
{
    if (m_busy)
        throw ENetError(QStringLiteral("Uma chamada ao servidor de aplicação já está em andamento."));
    Disconnect();
    m_options = options;
    m_answered = false;
    m_host = host;
    m_port = port;
    m_endpoint = QStringLiteral("%1:%2").arg(host).arg(port);
    if (host.trimmed().isEmpty() || port == 0)
        throw ENetError(QStringLiteral("Endereço ou porta do servidor de aplicação não informados."));

    if (!options.tls && !IsLoopbackHost(host))
        throw ENetError(QStringLiteral("Conexão com o servidor de aplicação em %1 recusada: um servidor fora desta "
                                       "máquina só é acessado com conexão criptografada (server/tls).")
                            .arg(m_endpoint));

    QTcpSocket *socket = nullptr;
    QSslSocket *ssl = nullptr;
    QList<QSslCertificate> accepted; // self-signed certificates named in the options
    if (options.tls) {
        if (!QSslSocket::supportsSsl())
            throw ENetError(QStringLiteral("Não foi possível conectar ao servidor de aplicação em %1: conexão "
                                           "criptografada (TLS) indisponível neste computador (OpenSSL não "
                                           "carregado).")
                                .arg(m_endpoint));
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setProtocol(QSsl::TlsV1_2OrLater);
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!options.tlsCaFile.isEmpty())
            config.setCaCertificates(ReadCertificates(options.tlsCaFile, "server/tls_ca_file", m_endpoint));
        if (!options.tlsServerCertificate.isEmpty())
            accepted = ReadCertificates(options.tlsServerCertificate, "server/tls_server_certificate", m_endpoint);
        ssl = new QSslSocket(this);
        ssl->setSslConfiguration(config);
        QList<QSslError> expected;
        for (const QSslCertificate &certificate : std::as_const(accepted))
            expected.append(QSslError(QSslError::SelfSignedCertificate, certificate));
        if (!expected.isEmpty())
            ssl->ignoreSslErrors(expected);
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
    }

    Wait wait;
    QObject scope; // owns the connections of this wait only
    bool reached = false; // TCP is up; a failure after this is TLS's
    QString certificateProblem;
    connect(socket, &QTcpSocket::connected, &scope, [&wait, &reached, ssl] {
        reached = true;
        if (!ssl)
            wait.finish();
    });
    if (ssl) {
        connect(ssl, &QSslSocket::encrypted, &scope, [&wait] { wait.finish(); });
        connect(ssl, &QSslSocket::sslErrors, &scope, [&, host](const QList<QSslError> &errors) {
            // Qt reports the expected errors too; only the others refuse the server.
            QList<QSslError> refused;
            for (const QSslError &e : errors)
                if (!(e.error() == QSslError::SelfSignedCertificate && accepted.contains(e.certificate())))
                    refused.append(e);
            if (refused.isEmpty())
                return;
            certificateProblem = CertificateProblem(refused, host);
            wait.finish(certificateProblem);
        });
    }
    connect(socket, &QTcpSocket::errorOccurred, &scope, [&wait, socket](QAbstractSocket::SocketError e) {
        wait.finish(SocketErrorText(e, socket->errorString()));
    });
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &scope,
            [&wait] { wait.finish(QStringLiteral("tempo de espera esgotado")); });
    timer.start(qMax(1, options.connectTimeoutMs));
    if (ssl)
        ssl->connectToHostEncrypted(host, port);
    else
        socket->connectToHost(host, port);
    const auto up = [socket, ssl] {
        return socket->state() == QAbstractSocket::ConnectedState && (!ssl || ssl->isEncrypted());
    };
    if (!up() && !wait.done)
        wait.loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!up() || !wait.error.isEmpty()) {
        socket->abort();
        socket->deleteLater();
        if (!certificateProblem.isEmpty())
            throw ENetError(QStringLiteral("Conexão segura com o servidor de aplicação em %1 recusada: %2.")
                                .arg(m_endpoint, certificateProblem));
        const QString why = wait.error.isEmpty() ? QStringLiteral("tempo de espera esgotado") : wait.error;
        if (ssl && reached)
            throw ENetError(QStringLiteral("Não foi possível estabelecer conexão segura (TLS) com o servidor de "
                                           "aplicação em %1: o servidor não respondeu em TLS; confira se ele tem "
                                           "certificado configurado (%2).")
                                .arg(m_endpoint, why));
        throw ENetError(QStringLiteral("Não foi possível conectar ao servidor de aplicação em %1 (%2).")
                            .arg(m_endpoint, why));
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket = socket;
    Wire::Limits limits;
    limits.maxMessageBytes = options.maxMessageBytes;
    m_reader = std::make_unique<Rpc::StreamReader>(limits);
}

Variant RpcClient::Call(const QString &server, const QString &method, const VariantArray &args)
{
    if (m_busy)
        throw ENetError(QStringLiteral("Uma chamada ao servidor de aplicação já está em andamento."));
    m_written = false;
    if (!IsConnected())
        throw ENetError(QStringLiteral("Não há conexão com o servidor de aplicação."));
    if (ClosedByServer()) {
        const Options options = m_options;
        Connect(m_host, m_port, options);
    }

    Rpc::Request request;
    request.msgid = m_nextId++;
    if (m_nextId == 0)
        m_nextId = 1;
    request.method = method;
    request.server = server;
    request.token = m_options.token;
    request.caller = m_options.caller;
    request.args = args;
    const QByteArray bytes = Rpc::EncodeRequest(request);
    if (bytes.size() > m_options.maxMessageBytes)
        throw ENetError(QStringLiteral("A chamada de %1 excede o tamanho máximo de mensagem (%2 bytes).")
                            .arg(method)
                            .arg(m_options.maxMessageBytes));

    // A connection's first call may meet the server's last message for it (it had
    // waited too long for its first call, or gave way to a new connection): the call
    // was not run, so it is made once more on a new connection. Other refusals are
    // the call's failure.
    for (int attempt = 0;; ++attempt) {
        bool notRun = false;
        try {
            return Exchange(method, request.msgid, bytes, notRun);
        } catch (const ENetError &) {
            if (!notRun || attempt > 0)
                throw;
        }
        const Options options = m_options;
        Connect(m_host, m_port, options);
    }
}

Variant RpcClient::Exchange(const QString &method, quint32 msgid, const QByteArray &bytes, bool &notRun)
{
    m_busy = true;
    struct BusyGuard {
        bool &busy;
        ~BusyGuard() { busy = false; }
    } guard{m_busy};
    const bool fresh = !m_answered;

    QTcpSocket *socket = m_socket;
    Wait wait;
    Rpc::Response answer;
    bool fatal = false;
    QObject scope;
    const auto readAvailable = [&] {
        try {
            m_reader->Feed(socket->readAll());
            Rpc::Message message;
            while (!wait.done && m_reader->Next(message)) {
                if (message.type != Rpc::TypeResponse || !message.invalid.isEmpty()) {
                    fatal = true;
                    wait.finish(QStringLiteral("Resposta do servidor de aplicação fora do protocolo: %1")
                                    .arg(message.invalid));
                } else if (message.response.msgid == msgid) {
                    answer = message.response;
                    m_answered = true;
                    wait.finish();
                } else if (message.response.msgid == 0 && !message.response.error.isEmpty()) {
                    // The server gave up on the stream (e.g. our request was too large).
                    fatal = true;
                    notRun = fresh && Rpc::ClosedBeforeAnyCall(message.response.error);
                    wait.finish(message.response.error);
                }
                // Any other msgid is a late answer to a call given up on: skipped.
            }
        } catch (const EWireError &error) {
            fatal = true;
            wait.finish(QStringLiteral("Resposta do servidor de aplicação inválida: %1").arg(error.message()));
        }
    };
    connect(socket, &QTcpSocket::readyRead, &scope, readAvailable);
    connect(socket, &QTcpSocket::disconnected, &scope, [&] {
        fatal = true;
        wait.finish(QStringLiteral("A conexão com o servidor de aplicação foi perdida durante a chamada de %1.")
                        .arg(method));
    });
    connect(socket, &QTcpSocket::errorOccurred, &scope, [&](QAbstractSocket::SocketError e) {
        fatal = true;
        wait.finish(QStringLiteral("A conexão com o servidor de aplicação foi perdida durante a chamada de %1 (%2).")
                        .arg(method, SocketErrorText(e, socket->errorString())));
    });
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &scope, [&] {
        fatal = true;
        wait.finish(QStringLiteral("O servidor de aplicação não respondeu à chamada de %1 em %2 segundos.")
                        .arg(method)
                        .arg(qMax(1, m_options.callTimeoutMs / 1000)));
    });
    timer.start(qMax(1, m_options.callTimeoutMs));

    m_written = true;
    socket->write(bytes);
    if (socket->bytesAvailable() > 0)
        readAvailable();
    if (!wait.done)
        wait.loop.exec(QEventLoop::ExcludeUserInputEvents);
    timer.stop();

    if (!wait.error.isEmpty()) {
        if (fatal)
            Fail(wait.error);
        throw ENetError(wait.error);
    }
    if (!answer.error.isEmpty())
        throw ENetError(answer.error);
    return answer.result;
}
