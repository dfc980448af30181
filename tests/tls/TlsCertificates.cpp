// Making the test certificates with the openssl command.
#include "tests/tls/TlsCertificates.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QTemporaryDir>

namespace {

bool Run(const QString &dir, const QStringList &args, QString &error)
{
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), args);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        error = QStringLiteral("openssl %1: %2").arg(args.join(QLatin1Char(' ')), QString::fromUtf8(openssl.readAll()));
        return false;
    }
    return true;
}

bool Write(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

TestCertificates Make()
{
    static QTemporaryDir folder;
    TestCertificates c;
    c.dir = folder.path();
    const auto at = [&](const char *name) { return folder.filePath(QLatin1String(name)); };
    c.ca = at("ca.pem");
    c.otherCa = at("outra-ca.pem");
    c.key = at("servidor.key");
    c.encryptedKey = at("servidor-cifrada.key");
    c.server = at("servidor.pem");
    c.wrongName = at("outro-nome.pem");
    c.expired = at("vencido.pem");
    c.selfSigned = at("autoassinado.pem");

    QString names = QStringLiteral("DNS:localhost,IP:127.0.0.1");
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            c.localAddresses << address.toString();
            names += QStringLiteral(",IP:") + address.toString();
        }
    const QByteArray serverExt = "subjectAltName=" + names.toLatin1() +
                                 "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    const QByteArray caConfig = "[ca]\ndefault_ca = teste\n[teste]\ndatabase = index.txt\nnew_certs_dir = .\n"
                                "serial = serial\ndefault_md = sha256\npolicy = qualquer\nunique_subject = no\n"
                                "[qualquer]\ncommonName = supplied\n";
    if (!Write(at("servidor.ext"), serverExt) ||
        !Write(at("outro.ext"), "subjectAltName=DNS:outro.exemplo.com.br\nextendedKeyUsage=serverAuth\n") ||
        !Write(at("ca.cnf"), caConfig) || !Write(at("index.txt"), "") || !Write(at("serial"), "01\n")) {
        c.error = QStringLiteral("não foi possível escrever em %1").arg(c.dir);
        return c;
    }

    const QString pass = QStringLiteral("pass:") + TestCertificates::Passphrase();
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    const QStringList caExt{QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                            QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")};
    const QList<QStringList> steps{
        QStringList{"req", "-x509"} + ec +
            QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=AC de teste"} + caExt,
        QStringList{"req", "-x509"} + ec +
            QStringList{"-keyout", "outra-ca.key", "-out", "outra-ca.pem", "-days", "30", "-subj", "/CN=Outra AC"} +
            caExt,
        {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-aes256", "-pass", pass, "-out",
         "servidor-cifrada.key"},
        {"pkey", "-in", "servidor-cifrada.key", "-passin", pass, "-out", "servidor.key"},
        {"req", "-new", "-key", "servidor.key", "-subj", "/CN=localhost", "-out", "servidor.csr"},
        {"x509", "-req", "-in", "servidor.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days",
         "30", "-extfile", "servidor.ext", "-out", "servidor.pem"},
        {"x509", "-req", "-in", "servidor.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days",
         "30", "-extfile", "outro.ext", "-out", "outro-nome.pem"},
        {"ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-in", "servidor.csr", "-out",
         "vencido.pem", "-startdate", "20240101000000Z", "-enddate", "20240201000000Z", "-extfile", "servidor.ext",
         "-notext"},
        {"req", "-x509", "-key", "servidor.key", "-subj", "/CN=localhost", "-days", "30", "-addext",
         "subjectAltName=DNS:localhost,IP:127.0.0.1", "-out", "autoassinado.pem"},
    };
    for (const QStringList &step : steps)
        if (!Run(c.dir, step, c.error))
            return c;
    c.ok = true;
    return c;
}

} // namespace

const TestCertificates &Certificates()
{
    static const TestCertificates made = Make();
    return made;
}
