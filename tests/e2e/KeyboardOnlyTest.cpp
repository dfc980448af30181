// A listing, a transmission, a cancellation and e-mails with keys only (keyboard-only.script)
// on the real host, app server and a fresh demo database, through the web-service
// client and the stand-in of the municipality; afterwards both databases and the stored
// envelopes are read back.
#include "tests/e2e/EndToEnd.h"

#include <gtest/gtest.h>

namespace {

using e2e::Rows;

TEST(EndToEnd, KeyboardOnlyListsTransmitsCancelsAndEmails)
{
    e2e::EndToEndRun run;
    ASSERT_TRUE(run.Ready()) << run.Problem().toStdString();
    const nfse_test::HostRun result = run.RunScript(QStringLiteral("keyboard-only.script"));
    EXPECT_TRUE(result.Passed()) << result.Report();

    QSqlDatabase db = run.OpenForChecks();
    ASSERT_TRUE(db.isOpen());
    QSqlDatabase municipality = run.OpenMunicipalityForChecks();
    ASSERT_TRUE(municipality.isOpen());
    e2e::ExpectSoundInvoices(db, municipality);
    const QStringList operations = e2e::ExpectSoundEnvelopes(db, run.Passwords());
    EXPECT_EQ(operations.count(QStringLiteral("GerarNota")), 2) << operations.join(u' ').toStdString();
    EXPECT_EQ(operations.count(QStringLiteral("CancelarNota")), 1) << operations.join(u' ').toStdString();
    EXPECT_EQ(Rows(municipality, QStringLiteral("SELECT NRRPS, IDSITUACAO, CDMOTIVOCANC FROM GWNFSE "
                                                "WHERE CDINSCMUNI = '1020304' AND NRNFSE = '202600000000001'")),
              QStringList{QStringLiteral("4|C|01")});
    // The two rows ticked with Space went, and only they: one accepted, then cancelled
    // with the first reason, one rejected.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT NRLANCTONF, NRNOTAFISCSE, IDSTATUS FROM NOTAFISCAL "
                                      "WHERE NRNOTAFISCSE STARTING WITH '20260' ORDER BY NRNOTAFISCSE")),
              QStringList{QStringLiteral("0000000003|202600000000001|E")});
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT CDFILIAL, NRLANCTONF, CDMOTIVO, DSMOTIVO FROM NFSECANCEL")),
              QStringList{QStringLiteral("0001|0000000003|01|01 - Erro na Emissão")});
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT n.NRLANCTONF, n.IDTRANSMISRPS, e.CDERRO FROM NOTAFISCAL n "
                                      "JOIN ERROSNF e ON e.CDFILIAL = n.CDFILIAL AND e.NRLANCTONF = n.NRLANCTONF "
                                      "WHERE n.NRLANCTONF = '0000000051'")),
              QStringList{QStringLiteral("0000000051|3|E020")});
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE CDOPERADOR STARTING WITH 'DEMO'")),
              QStringList{QStringLiteral("1")});
    // E-mails through the screen's menu: the selected NFS-e first, then every pending
    // accepted one of the list but the cancelled one, which stays pending.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT FIRST 1 NRLANCTONF FROM EMAILNFSE ORDER BY NRSEQEMAIL")),
              QStringList{QStringLiteral("0000000045")});
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT NRLANCTONF, IDSITUACAO FROM EMAILNFSE ORDER BY NRLANCTONF")),
              (QStringList{QStringLiteral("0000000001|E"), QStringLiteral("0000000021|E"),
                           QStringLiteral("0000000045|E"), QStringLiteral("0000000067|E"),
                           QStringLiteral("0000000073|E")}));
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT IDEMAILNFE FROM NOTAFISCAL WHERE CDFILIAL = '0001' "
                                      "AND NRLANCTONF = '0000000003'")),
              QStringList{QStringLiteral("P")});
    const QString padaria = QStringLiteral("financeiro@padariasaojoao.com.br");
    EXPECT_EQ(e2e::Recipients(run.OutboxDir()),
              (QStringList{padaria, padaria, padaria, QStringLiteral("guia@estrela.cnt.br"),
                           QStringLiteral("nfe@araujoefilhos.com.br")}));
    EXPECT_EQ(e2e::PdfAttachments(run.OutboxDir()),
              (QStringList{QStringLiteral("NFSe-1.pdf"), QStringLiteral("NFSe-11.pdf"), QStringLiteral("NFSe-23.pdf"),
                           QStringLiteral("NFSe-38.pdf"), QStringLiteral("NFSe-41.pdf")}));
}

} // namespace
