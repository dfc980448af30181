// Making the test certificates with the openssl command.
#include "tests/tls/TlsCertificates.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QTemporaryDir>

#include <mutex>

namespace nfse_test {

bool RunOpenssl(const QString &dir, const QStringList &args, QString &error)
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

bool WriteTestFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace nfse_test

namespace {

using nfse_test::RunOpenssl;
using nfse_test::WriteTestFile;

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
    if (!WriteTestFile(at("servidor.ext"), serverExt) ||
        !WriteTestFile(at("outro.ext"), "subjectAltName=DNS:outro.exemplo.com.br\nextendedKeyUsage=serverAuth\n") ||
        !WriteTestFile(at("ca.cnf"), caConfig) || !WriteTestFile(at("index.txt"), "") || !WriteTestFile(at("serial"), "01\n")) {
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
        if (!RunOpenssl(c.dir, step, c.error))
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

namespace {

// name, CNPJ, issuing authority, expired
struct Leaf {
    ProviderCertificate *out;
    QString name;
    QString cnpj;
    QString authority;
    bool expired;
};

// An A1 certificate of `leaf` in dir: key, certificate, PKCS#12 with the chain.
bool MakeLeaf(const QString &dir, const Leaf &leaf, QString &error)
{
    const QDir folder(dir);
    const QString pass = QStringLiteral("pass:") + ProviderCertificatesSet::Passphrase();
    const QString ext = leaf.name + QStringLiteral(".ext");
    const QByteArray extensions = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment\n"
                                  "extendedKeyUsage=clientAuth,emailProtection\n"
                                  "subjectAltName=otherName:2.16.76.1.3.3;PRINTABLESTRING:" + leaf.cnpj.toLatin1() + "\n";
    if (!WriteTestFile(folder.filePath(ext), extensions)) {
        error = QStringLiteral("não foi possível escrever %1").arg(ext);
        return false;
    }
    const QString subject = QStringLiteral("/C=BR/O=ICP-Brasil/CN=EMPRESA %1 LTDA:%2").arg(leaf.name.toUpper(), leaf.cnpj);
    QList<QStringList> steps{
        {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", leaf.name + ".key", "-subj", subject, "-out",
         leaf.name + ".csr"},
    };
    // A valid one starts a day back, as a real certificate is issued before it is used:
    // starting at the second it is made, it would not yet be valid at a moment the test
    // took just before asking for it (made on demand, on a busy machine).
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString format = QStringLiteral("yyyyMMddHHmmss'Z'");
    const QString start = leaf.expired ? QStringLiteral("20240101000000Z") : now.addDays(-1).toString(format);
    const QString end = leaf.expired ? QStringLiteral("20240201000000Z") : now.addDays(30).toString(format);
    steps << QStringList{"ca", "-batch", "-config", "ca.cnf", "-cert", leaf.authority + ".pem", "-keyfile",
                         leaf.authority + ".key", "-in", leaf.name + ".csr", "-out", leaf.name + ".pem",
                         "-startdate", start, "-enddate", end, "-extfile", ext, "-notext"};
    if (!leaf.expired)
        steps.last() << QStringLiteral("-preserveDN");
    steps << QStringList{"pkcs12", "-export", "-in", leaf.name + ".pem", "-inkey", leaf.name + ".key", "-certfile",
                         leaf.authority + ".pem", "-passout", pass, "-out", leaf.name + ".p12"};
    for (const QStringList &step : steps)
        if (!RunOpenssl(dir, step, error))
            return false;
    leaf.out->p12 = folder.filePath(leaf.name + QStringLiteral(".p12"));
    leaf.out->certificate = folder.filePath(leaf.name + QStringLiteral(".pem"));
    leaf.out->key = folder.filePath(leaf.name + QStringLiteral(".key"));
    leaf.out->cnpj = leaf.cnpj;
    return true;
}

ProviderCertificatesSet MakeProviders()
{
    static QTemporaryDir folder;
    ProviderCertificatesSet c;
    c.dir = folder.path();
    const auto at = [&](const QString &name) { return folder.filePath(name); };
    c.ca = at(QStringLiteral("ac-prestadores.pem"));
    const QByteArray caConfig = "[ca]\ndefault_ca = teste\n[teste]\ndatabase = index.txt\nnew_certs_dir = .\n"
                                "serial = serial\ndefault_md = sha256\npolicy = qualquer\nunique_subject = no\n"
                                "copy_extensions = copy\n[qualquer]\ncommonName = supplied\n";
    if (!WriteTestFile(at(QStringLiteral("ca.cnf")), caConfig) || !WriteTestFile(at(QStringLiteral("index.txt")), "") ||
        !WriteTestFile(at(QStringLiteral("serial")), "01\n")) {
        c.error = QStringLiteral("não foi possível escrever em %1").arg(c.dir);
        return c;
    }
    const QString pass = QStringLiteral("pass:") + ProviderCertificatesSet::Passphrase();
    const QStringList caExt{"-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"};
    const QList<QStringList> authorities{
        QStringList{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ac-prestadores.key", "-out",
                    "ac-prestadores.pem", "-days", "30", "-subj", "/O=ICP-Brasil de teste/CN=AC de prestadores"} + caExt,
        QStringList{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ac-outra.key", "-out", "ac-outra.pem",
                    "-days", "30", "-subj", "/CN=Outra AC de prestadores"} + caExt,
    };
    for (const QStringList &step : authorities)
        if (!RunOpenssl(c.dir, step, c.error))
            return c;

    const QList<Leaf> leaves{
        {&c.provider, QStringLiteral("prestador"), ProviderCertificatesSet::Cnpj(), QStringLiteral("ac-prestadores"), false},
        {&c.otherCnpj, QStringLiteral("outra-empresa"), ProviderCertificatesSet::OtherCnpj(), QStringLiteral("ac-prestadores"), false},
        {&c.expired, QStringLiteral("vencido"), ProviderCertificatesSet::Cnpj(), QStringLiteral("ac-prestadores"), true},
        {&c.otherCa, QStringLiteral("outra-ac"), ProviderCertificatesSet::Cnpj(), QStringLiteral("ac-outra"), false},
        {&c.standIn, QStringLiteral("substituto"), QStringLiteral("55566677000183"), QStringLiteral("ac-prestadores"), false},
    };
    for (const Leaf &leaf : leaves)
        if (!MakeLeaf(c.dir, leaf, c.error))
            return c;
    c.noKeyP12 = at(QStringLiteral("sem-chave.p12"));
    if (!RunOpenssl(c.dir, {"pkcs12", "-export", "-nokeys", "-in", "prestador.pem", "-passout", pass, "-out", "sem-chave.p12"},
             c.error))
        return c;
    c.ok = true;
    return c;
}

} // namespace

const ProviderCertificatesSet &ProviderCertificates()
{
    static const ProviderCertificatesSet made = MakeProviders();
    return made;
}

ProviderCertificate ProviderCertificateFor(const QString &cnpj)
{
    static std::mutex lock;
    static QMap<QString, ProviderCertificate> made;
    const std::lock_guard guard(lock);
    if (made.contains(cnpj))
        return made.value(cnpj);
    const ProviderCertificatesSet &set = ProviderCertificates();
    ProviderCertificate out;
    QString error;
    if (!set.ok || !MakeLeaf(set.dir, {&out, QStringLiteral("a1-") + cnpj, cnpj, QStringLiteral("ac-prestadores"), false}, error))
        return {};
    made.insert(cnpj, out);
    return out;
}
