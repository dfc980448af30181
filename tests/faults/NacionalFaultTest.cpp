// The app server killed (SIGKILL) while the national standard's stand-in (nfse-nacional
// over mutual TLS) holds the answer to a DPS it has already turned into an NFS-e.
// Afterwards the RPS stays "2" until a look-up by DPS settles it (the server's own
// settling run), a list loaded before the kill sends only what never left, and no RPS
// is issued twice nor lost.
#include "tests/faults/FaultEnvironment.h"
#include "tests/support/NacionalProcess.h"
#include "tests/tls/TlsCertificates.h"


#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

using faults::Database;
using faults::TransmissionCall;

QString Status(const QString &entry) { return Database::Get().Column(entry, "IDTRANSMISRPS"); }

// The DPS of an entry's RPS that went out (answered or not).
int Posts(const QString &entry, const char *answered = nullptr)
{
    QString sql = QStringLiteral("SELECT COUNT(*) FROM WSENVELOPE WHERE DSOPERACAO = 'POST /nfse' AND NRRPS = ?");
    if (answered)
        sql += QStringLiteral(" AND DTRESPOSTA IS ") + QLatin1String(answered) + QStringLiteral(" NULL");
    return Database::Get().Count(sql, {QString::number(entry.right(3).toInt())});
}

TEST(NacionalFault, AppServerKilledWhileTheNationalServiceHoldsTheAnswer)
{
    Database &db = Database::Get();
    ASSERT_TRUE(db.Ready()) << db.Problem().toStdString();
    ASSERT_TRUE(Certificates().ok && ProviderCertificates().ok);
    ASSERT_TRUE(db.Run(QStringLiteral("INSERT INTO INSCRMUNIC (CDEMPRESA, CDINSCMUNI, IDAMBTRABNFSE, CDPAIS, SGESTADO, "
                                      "CDMUNICIPIO, IDOPSIMPNAC) VALUES ('01', '1234567', '2', '1058', 'PR', '0001', '1')")));
    ASSERT_TRUE(db.Run(QStringLiteral("INSERT INTO SERIEDPS (CDINSCMUNI, CDSERIERPS, NRSERIEDPS) VALUES "
                                      "('1234567', 'A1', '1')")));
    QTemporaryDir dir;
    const QString secrets = dir.filePath(QStringLiteral("senhas.ini"));
    {
        QSettings ini(secrets, QSettings::IniFormat);
        ini.setValue(QStringLiteral("1234567/certificado"), ProviderCertificates().provider.p12);
        ini.setValue(QStringLiteral("1234567/senhacertificado"), ProviderCertificatesSet::Passphrase());
    }
    QFile::setPermissions(secrets, QFile::ReadOwner | QFile::WriteOwner);

    // The service issues each NFS-e at once and holds its answer 5 s.
    nfse_test::NacionalOptions options = nfse_test::NacionalTestOptions();
    options.delayMs = 5000;
    options.faultMatch = QStringLiteral("POST /SefinNacional/nfse");
    nfse_test::NacionalProcess nacional(options);
    ASSERT_TRUE(nacional.Start()) << nacional.Output().toStdString();
    const QMap<QString, QString> keys = {
        {QStringLiteral("gateway/kind"), QStringLiteral("nacional")},
        {QStringLiteral("gateway/nacionalhomologationurl"), nacional.Url()},
        {QStringLiteral("gateway/nacionaladnhomologationurl"), nacional.AdnUrl()},
        {QStringLiteral("gateway/cafile"), Certificates().ca},
        {QStringLiteral("gateway/secretsfile"), secrets},
        {QStringLiteral("gateway/leaseseconds"), QStringLiteral("30")},
        {QStringLiteral("gateway/recoveryseconds"), QStringLiteral("1")},
    };
    std::unique_ptr<AppServerProcess> server = faults::NewServer(keys);
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    const quint16 port = server->Port();
    const QString first = QStringLiteral("0000000101"), second = QStringLiteral("0000000102");
    {
        TransmissionCall call(port, {first, second});
        // On record before it leaves; a moment later the service has issued it.
        ASSERT_TRUE(faults::WaitFor([&] { return Posts(first) == 1; }, 30000));
        QThread::msleep(1500);
        server->Process().kill();
        ASSERT_TRUE(server->Process().waitForFinished(10000));
        ASSERT_EQ(server->Process().exitStatus(), QProcess::CrashExit);
        call.Wait();
        EXPECT_FALSE(call.failure.isEmpty());
    }
    EXPECT_EQ(Status(first), QStringLiteral("2"));
    EXPECT_EQ(Status(second), QStringLiteral("2"));
    EXPECT_EQ(Posts(first, ""), 1) << "the trace of a DPS that may have become an NFS-e";
    EXPECT_EQ(Posts(second), 0);

    // Started again past the lease, the server settles both by itself: the first by
    // HEAD /dps/{id}, with the NFS-e the service made; the second never left.
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE LOTERPS SET DTINICIO = DATEADD(-1 HOUR TO DTINICIO) WHERE IDSITUACAO = 'P'")));
    ASSERT_TRUE(db.Run(QStringLiteral("UPDATE NOTAFISCAL SET DTENVIORPS = DATEADD(-1 HOUR TO DTENVIORPS) "
                                      "WHERE DTENVIORPS IS NOT NULL")));
    server = faults::NewServer(keys, port);
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    EXPECT_TRUE(faults::WaitFor([&] { return Status(first) == u"4" && Status(second) == u"1"; }, 30000))
        << server->Output().toStdString();
    const QString nfse = db.Column(first, "NRNOTAFISCSE");
    EXPECT_FALSE(nfse.isEmpty());
    EXPECT_EQ(db.Column(first, "IDPADRAONFSE"), QStringLiteral("N"));
    EXPECT_GE(db.Count(QStringLiteral("SELECT COUNT(*) FROM WSENVELOPE WHERE DSOPERACAO = 'HEAD /dps'")), 2);

    // The list loaded before the kill sends both again: only the second goes.
    TransmissionCall again(port, {first, second});
    again.Wait();
    EXPECT_EQ(again.Message(), QStringLiteral("Transmissão concluída: 1 RPS aceita(s), 0 rejeitada(s), 1 não enviada(s)."));
    EXPECT_EQ(Status(second), QStringLiteral("4"));
    EXPECT_EQ(Posts(first), 1) << "never sent twice";
    EXPECT_EQ(Posts(second), 1);
    EXPECT_EQ(db.Column(first, "NRNOTAFISCSE"), nfse);
    EXPECT_NE(db.Column(second, "NRNOTAFISCSE"), nfse);
    server->Stop();
    nacional.Stop();
}

} // namespace
