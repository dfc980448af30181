// The typical road with the municipal registration 1020304 served by the national
// standard (nacional-road.script): the real host, the real app server with the national
// client, and the real stand-in nfse-nacional over mutual TLS with the registration's
// A1 certificate; afterwards the database, the stored calls and the outbox are read
// back.
#include "tests/e2e/EndToEnd.h"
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
        ini.setValue(QStringLiteral("1020304/certificado"), certs.standIn.p12);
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
    std::cerr << result.out.toStdString();
    backend.StopServer();
    QSqlDatabase db = nfse::db::OpenDatabase(backend.DatabaseSettings(), QStringLiteral("e2e-nacional-checks"));
    ASSERT_TRUE(db.isOpen());
    std::cerr << Rows(db, QStringLiteral("SELECT DSOPERACAO, NRSTATUSHTTP FROM WSENVELOPE ORDER BY NRENVELOPE")).join('\n').toStdString() << '\n';
    std::cerr << Rows(db, QStringLiteral("SELECT NRLANCTONF, IDTRANSMISRPS, NRNOTAFISCSE, IDAMBIENTENFSE FROM NOTAFISCAL WHERE CDINSCMUNI = '1020304' AND IDTRANSMISRPS IN ('3','4') AND NRNOTAFISCSE IS NULL OR NRNOTAFISCSE < '1000' ORDER BY NRLANCTONF")).join('\n').toStdString() << '\n';
    nfse::db::CloseDatabase(QStringLiteral("e2e-nacional-checks"));
    qunsetenv("NFSE_ACCESS_TOKEN");
}

} // namespace
