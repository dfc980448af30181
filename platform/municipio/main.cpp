// nfse-municipio: a stand-in of Londrina's NFS-e web service on loopback, for
// development, demonstrations and tests (MunicipioServer.h). Reads an INI file:
//
//   [municipio]
//   listen=127.0.0.1         loopback only
//   port=0                   0: a free port
//   certificate=, privatekey=   PEM files; HTTPS when set (NFSE_MUNICIPIO_KEY_PASSPHRASE)
//   logins=                  the logins it accepts (LondrinaCredentials' form, mode 600)
//   delayms=0                time before each answer
//   latedays=30              the simulator's late-RPS warning
//   [database]               its database with the GW* tables (docs/database.md)
//
// Prints "nfse-municipio: pronto em <url>" when it listens; stops on SIGTERM/SIGINT.
#include "platform/municipio/MunicipioServer.h"

#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

int Fail(const QString &text)
{
    std::fprintf(stderr, "nfse-municipio: %s\n", qPrintable(text));
    return 2;
}

QString PathOf(const QSettings &ini, const QString &key, const QString &base)
{
    const QString text = ini.value(key).toString().trimmed();
    return text.isEmpty() || QDir::isAbsolutePath(text) ? text : QDir(base).filePath(text);
}

} // namespace

int main(int argc, char **argv)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nfse-municipio"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Substituto local do serviço de NFS-e de Londrina."));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringList{QStringLiteral("c"), QStringLiteral("config")},
                                          QStringLiteral("Arquivo de configuração (INI)."), QStringLiteral("arquivo"));
    parser.addOption(configOption);
    parser.process(app);
    const QString configPath = parser.value(configOption);
    if (configPath.isEmpty() || !QFileInfo::exists(configPath))
        return Fail(QStringLiteral("informe o arquivo de configuração com -c."));
    QSettings ini(configPath, QSettings::IniFormat);
    const QString base = QFileInfo(configPath).absolutePath();

    MunicipioSettings settings;
    settings.listen = QHostAddress(ini.value(QStringLiteral("municipio/listen"), QStringLiteral("127.0.0.1")).toString());
    if (settings.listen.isNull() || !settings.listen.isLoopback())
        return Fail(QStringLiteral("[municipio] listen deve ser um endereço local (127.0.0.1 ou ::1)."));
    bool ok = true;
    const int port = ini.value(QStringLiteral("municipio/port"), 0).toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        return Fail(QStringLiteral("[municipio] port inválido."));
    settings.port = quint16(port);
    settings.delayMs = ini.value(QStringLiteral("municipio/delayms"), 0).toInt(&ok);
    if (!ok || settings.delayMs < 0)
        return Fail(QStringLiteral("[municipio] delayms inválido."));
    settings.simulator.lateAfterDays = ini.value(QStringLiteral("municipio/latedays"), 30).toInt(&ok);
    if (!ok || settings.simulator.lateAfterDays < 1)
        return Fail(QStringLiteral("[municipio] latedays inválido."));

    const QString certificate = PathOf(ini, QStringLiteral("municipio/certificate"), base);
    if (!certificate.isEmpty()) {
        settings.certificateChain = QSslCertificate::fromPath(certificate, QSsl::Pem);
        QFile keyFile(PathOf(ini, QStringLiteral("municipio/privatekey"), base));
        if (settings.certificateChain.isEmpty())
            return Fail(QStringLiteral("certificado ilegível: %1").arg(certificate));
        if (!keyFile.open(QIODevice::ReadOnly))
            return Fail(QStringLiteral("chave privada ilegível: %1").arg(keyFile.fileName()));
        const QByteArray pem = keyFile.readAll();
        const QByteArray passphrase = qEnvironmentVariable("NFSE_MUNICIPIO_KEY_PASSPHRASE").toUtf8();
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec})
            if (settings.privateKey.isNull())
                settings.privateKey = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey, passphrase);
        if (settings.privateKey.isNull())
            return Fail(QStringLiteral("chave privada ilegível: %1").arg(keyFile.fileName()));
    }

    LondrinaCredentials logins;
    try {
        logins = LondrinaCredentials::Load(PathOf(ini, QStringLiteral("municipio/logins"), base));
    } catch (const std::exception &failure) {
        return Fail(QString::fromUtf8(failure.what()));
    }

    const QString connection = QStringLiteral("municipio");
    try {
        const nfse::db::TDatabaseSettings database = nfse::db::TDatabaseSettings::FromSettings(&ini);
        if (database.Driver == QLatin1String("QIBASE"))
            nfse::db::PrepareFirebirdEnvironment();
        nfse::db::OpenDatabase(database, connection);
    } catch (const std::exception &failure) {
        return Fail(QString::fromUtf8(failure.what()));
    }

    int code = 0;
    {
        MunicipioServer server(settings, logins, connection);
        QString error;
        if (!server.Listen(error))
            return Fail(error);
        const int signalFd = ::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
        QSocketNotifier notifier(signalFd, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
            signalfd_siginfo info;
            while (::read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
            }
            QCoreApplication::quit();
        });
        std::signal(SIGPIPE, SIG_IGN);
        std::printf("nfse-municipio: pronto em %s\n", qPrintable(server.Url()));
        std::fflush(stdout);
        code = app.exec();
    }
    ReleaseThreadConnections();
    nfse::db::CloseDatabase(connection);
    return code;
}
