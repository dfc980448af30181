// The typical road with the municipal registration 1020304 served by the national
// standard (nacional-road.script): the real host, the real app server with the national
// client, and the real stand-in nfse-nacional over mutual TLS with the registration's
// A1 certificate; afterwards the database, the stored calls and the outbox are read
// back.
#include "tests/e2e/EndToEnd.h"
#include "tests/support/MailFile.h"
#include "tests/support/NacionalProcess.h"
#include "tests/tls/TlsCertificates.h"

#include "platform/framework/core/db/Database.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using e2e::Rows;

TEST(EndToEnd, TypicalRoadThroughTheNationalStandard)
{
    ASSERT_TRUE(Certificates().ok) << Certificates().error.toStdString();
    const ProviderCertificatesSet &certs = ProviderCertificates();
    ASSERT_TRUE(certs.ok) << certs.error.toStdString();

    QTemporaryDir outbox, secretsDir, pictures;
    nfse_test::BackendOptions options;
    options.name = QStringLiteral("e2e-nacional");
    options.fixture = nfse_test::SourceDir() + QStringLiteral("/fixtures/demo");
    options.serverSettings = {
        {QStringLiteral("server/token"), QStringLiteral("e2e-nacional-token-9f3b6c1d7a2e")},
        {QStringLiteral("email/from"), QStringLiteral("nfse@servicostecnicos.com.br")},
        {QStringLiteral("email/outbox"), outbox.path()},
        {QStringLiteral("gateway/recoveryseconds"), QStringLiteral("0")},
    };
    options.startServer = false;
    qputenv("NFSE_ACCESS_TOKEN", "e2e-nacional-token-9f3b6c1d7a2e");
    nfse_test::Backend backend(options);
    ASSERT_TRUE(backend.Ready()) << backend.Problem().toStdString();

    // The invoice that has no client's CNPJ in the demo gets one whose check digits are
    // wrong: the national service refuses it (a DPS may leave the client out).
    {
        QSqlDatabase prep = nfse::db::OpenDatabase(backend.DatabaseSettings(), QStringLiteral("e2e-nacional-prep"));
        QSqlQuery wrong(prep);
        ASSERT_TRUE(wrong.exec(QStringLiteral("UPDATE NOTAFISCAL SET NRINSJURNF = '44555666000182', IDTPIJURNF = 'J' "
                                              "WHERE CDFILIAL = '0001' AND NRLANCTONF = '0000000051'")));
        ASSERT_EQ(wrong.numRowsAffected(), 1);
        wrong.finish();
        prep.commit();
    }
    nfse::db::CloseDatabase(QStringLiteral("e2e-nacional-prep"));

    // The national service knows the company's head office, whose A1 certificate
    // (CNPJ 12345678000195) the registration signs and connects with.
    nfse_test::NacionalOptions standIn = nfse_test::NacionalTestOptions();
    standIn.providers = {{QStringLiteral("12345678000195"), QStringLiteral("1020304"),
                          QStringLiteral("SERVIÇOS TÉCNICOS PARANAENSE LTDA"), true}};
    nfse_test::NacionalProcess nacional(standIn);
    ASSERT_TRUE(nacional.Start()) << nacional.Output().toStdString();
    const QString secrets = secretsDir.filePath(QStringLiteral("senhas.ini"));
    {
        QSettings ini(secrets, QSettings::IniFormat);
        const ProviderCertificate headOffice = ProviderCertificateFor(QStringLiteral("12345678000195"));
        ASSERT_FALSE(headOffice.p12.isEmpty());
        ini.setValue(QStringLiteral("1020304/certificado"), headOffice.p12);
        ini.setValue(QStringLiteral("1020304/senhacertificado"), ProviderCertificatesSet::Passphrase());
    }
    QFile::setPermissions(secrets, QFile::ReadOwner | QFile::WriteOwner);
    backend.AddServerSettings({{QStringLiteral("gateway/kind"), QStringLiteral("nacional")},
                               {QStringLiteral("gateway/nacionalproductionurl"), nacional.Url()},
                               {QStringLiteral("gateway/nacionalhomologationurl"), nacional.Url()},
                               {QStringLiteral("gateway/nacionaladnproductionurl"), nacional.AdnUrl()},
                               {QStringLiteral("gateway/nacionaladnhomologationurl"), nacional.AdnUrl()},
                               {QStringLiteral("gateway/cafile"), Certificates().ca},
                               {QStringLiteral("gateway/secretsfile"), secrets}});
    ASSERT_TRUE(backend.StartServer()) << backend.Problem().toStdString();

    nfse_test::HostScript host(backend);
    host.session = {{QStringLiteral("company"), QStringLiteral("01")},
                    {QStringLiteral("branch"), QStringLiteral("0001")},
                    {QStringLiteral("billing_branch"), QStringLiteral("0001")},
                    {QStringLiteral("operator"), QStringLiteral("DEMO")},
                    {QStringLiteral("active_module"), QStringLiteral("13")},
                    {QStringLiteral("processing_date"), QStringLiteral("2026-12-18")}};
    host.screenshotDir = pictures.path();
    const nfse_test::HostRun result =
        host.Run(nfse_test::SourceDir() + QStringLiteral("/tests/e2e/nacional-road.script"));
    if (!result.Passed())
        pictures.setAutoRemove(false);
    EXPECT_TRUE(result.Passed()) << result.Report() << "\nservidor:\n"
                                 << (backend.Server() ? backend.Server()->Output().toStdString() : std::string())
                                 << "\nsubstituto:\n" << nacional.Output().toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral(
        "[mensagem info] Transmissão concluída: 5 RPS aceita(s), 1 rejeitada(s).")))
        << result.out.toStdString();
    backend.StopServer();
    QSqlDatabase db = nfse::db::OpenDatabase(backend.DatabaseSettings(), QStringLiteral("e2e-nacional-checks"));
    ASSERT_TRUE(db.isOpen());

    // Never two NFS-e for one RPS; every national NFS-e on record with its access key,
    // its DANFSe and the environment of a stand-in.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT CDINSCMUNI, CDSERIERPSNOTA, NRRPS FROM NOTAFISCAL WHERE NRRPS IS NOT NULL "
                                      "GROUP BY 1, 2, 3 HAVING COUNT(*) > 1")),
              QStringList());
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT n.NRLANCTONF, n.NRNOTAFISCSE, n.IDAMBIENTENFSE, "
                                      "CASE WHEN k.DSPDF IS NOT NULL THEN 'DANFSe' END, "
                                      "CASE WHEN k.NRRPS = n.NRRPS THEN 'RPS' END "
                                      "FROM NOTAFISCAL n LEFT JOIN NFSENACIONAL k ON k.CDINSCMUNI = n.CDINSCMUNI "
                                      "AND k.NRNFSE = n.NRNOTAFISCSE WHERE n.IDPADRAONFSE = 'N' ORDER BY 2")),
              (QStringList{QStringLiteral("0000000003|1|4|DANFSe|RPS"), QStringLiteral("0000000005|2|4|DANFSe|RPS"),
                           QStringLiteral("0000000019|3|4|DANFSe|RPS"), QStringLiteral("0000000027|4|4|DANFSe|RPS"),
                           QStringLiteral("0000000035|5|4|DANFSe|RPS")}));
    // The refused one with the service's error, as the errors window showed it.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT n.IDTRANSMISRPS, e.CDERRO FROM NOTAFISCAL n JOIN ERROSNF e ON "
                                      "e.CDFILIAL = n.CDFILIAL AND e.NRLANCTONF = n.NRLANCTONF "
                                      "WHERE n.CDFILIAL = '0001' AND n.NRLANCTONF = '0000000051'")),
              QStringList{QStringLiteral("3|E0200")});
    // Each call on record with its answer: six DPS, the look-up that checked the
    // refusal, five DANFSe, one cancellation event.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT DSOPERACAO, COUNT(*) FROM WSENVELOPE WHERE DTRESPOSTA IS NOT NULL "
                                      "AND DSFALHA IS NULL GROUP BY 1 ORDER BY 1")),
              (QStringList{QStringLiteral("GET /danfse|5"), QStringLiteral("HEAD /dps|1"),
                           QStringLiteral("POST /nfse|6"), QStringLiteral("POST /nfse/eventos|1")}));
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT COUNT(*) FROM WSENVELOPE WHERE DTRESPOSTA IS NULL OR DSFALHA IS NOT NULL")),
              QStringList{QStringLiteral("0")});

    // The cancelled one, with the reason the user chose.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT n.IDSTATUS, n.IDSTATUSNFSE, c.CDMOTIVO, c.DSMOTIVO FROM NOTAFISCAL n "
                                      "JOIN NFSECANCEL c ON c.CDFILIAL = n.CDFILIAL AND c.NRLANCTONF = n.NRLANCTONF "
                                      "WHERE n.IDPADRAONFSE = 'N' AND n.NRNOTAFISCSE = '1'")),
              QStringList{QStringLiteral("E|C|02|02 - Serviço não Prestado")});

    // The e-mail of NFS-e 2 carries the service's DANFSe, byte for byte.
    EXPECT_EQ(e2e::Recipients(outbox.path()), QStringList{QStringLiteral("financeiro@padariasaojoao.com.br")});
    EXPECT_EQ(e2e::PdfAttachments(outbox.path()), QStringList{QStringLiteral("NFSe-2.pdf")});
    const QStringList files = e2e::OutboxFiles(outbox.path());
    ASSERT_EQ(files.size(), 1);
    QFile eml(QDir(outbox.path()).filePath(files[0]));
    ASSERT_TRUE(eml.open(QIODevice::ReadOnly));
    const QByteArray attached = MailPart(eml.readAll(), "Content-Type: application/pdf");
    ASSERT_FALSE(attached.isEmpty());
    {
        QSqlQuery danfse(db);
        ASSERT_TRUE(danfse.exec(QStringLiteral("SELECT DSPDF FROM NFSENACIONAL WHERE NRNFSE = '2'")) && danfse.next());
        EXPECT_EQ(attached, danfse.value(0).toByteArray());
    }
    db = QSqlDatabase();
    nfse::db::CloseDatabase(QStringLiteral("e2e-nacional-checks"));
    qunsetenv("NFSE_ACCESS_TOKEN");
}

} // namespace
