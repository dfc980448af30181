// The typical road of a billing clerk (typical-road.script) on the real host, app
// server and a fresh demo database, through the web-service client and the stand-in of
// the municipality; afterwards both databases, the stored envelopes and the outbox are
// read back, as the municipality and the clients would see them.
#include "tests/e2e/EndToEnd.h"

#include <gtest/gtest.h>

namespace {

using e2e::Rows;

TEST(EndToEnd, TypicalRoadTransmitsCancelsAndMailsOnTheRealHost)
{
    e2e::EndToEndRun run;
    ASSERT_TRUE(run.Ready()) << run.Problem().toStdString();
    const nfse_test::HostRun result = run.RunScript(QStringLiteral("typical-road.script"));
    EXPECT_TRUE(result.Passed()) << result.Report();
    // What the user saw, in order (the message boxes are echoed as they come).
    EXPECT_TRUE(result.out.contains(QStringLiteral(
        "[mensagem info] Transmissão concluída: 5 RPS aceita(s), 1 rejeitada(s).")))
        << result.out.toStdString();

    QSqlDatabase db = run.OpenForChecks();
    ASSERT_TRUE(db.isOpen());
    QSqlDatabase municipality = run.OpenMunicipalityForChecks();
    ASSERT_TRUE(municipality.isOpen());
    e2e::ExpectSoundInvoices(db, municipality);
    // Every RPS of the two batches (six, then one) went in a GerarNota of its own, the
    // cancellation in a CancelarNota; each has its reply and none carries a password.
    const QStringList operations = e2e::ExpectSoundEnvelopes(db, run.Passwords());
    EXPECT_EQ(operations.count(QStringLiteral("GerarNota")), 7) << operations.join(u' ').toStdString();
    EXPECT_EQ(operations.count(QStringLiteral("CancelarNota")), 1) << operations.join(u' ').toStdString();
    // The stand-in's NFS-e are of its environment, never a fiscal document.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT DISTINCT IDAMBIENTENFSE FROM NOTAFISCAL "
                                      "WHERE NRNOTAFISCSE STARTING WITH '20260'")),
              QStringList{QStringLiteral("4")});

    // The five accepted in the first batch, numbered in the order they went (each the
    // NFS-e the municipality recorded for its RPS, checked above).
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT NRLANCTONF, NRNOTAFISCSE, IDTRANSMISRPS FROM NOTAFISCAL "
                                      "WHERE NRNOTAFISCSE STARTING WITH '20260' ORDER BY NRNOTAFISCSE")),
              (QStringList{QStringLiteral("0000000003|202600000000001|4"),
                           QStringLiteral("0000000005|202600000000002|4"),
                           QStringLiteral("0000000019|202600000000003|4"),
                           QStringLiteral("0000000027|202600000000004|4"),
                           QStringLiteral("0000000035|202600000000005|4")}));
    // The one without the client's CNPJ rejected, with its error; the transmitted one of
    // another batch left as it was (the server's own run settles it, off here).
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT n.NRLANCTONF, n.IDTRANSMISRPS, e.CDERRO FROM NOTAFISCAL n "
                                      "LEFT JOIN ERROSNF e ON e.CDFILIAL = n.CDFILIAL AND e.NRLANCTONF = n.NRLANCTONF "
                                      "WHERE n.CDFILIAL = '0001' AND n.NRLANCTONF IN ('0000000051', '0000000057') "
                                      "ORDER BY n.NRLANCTONF")),
              (QStringList{QStringLiteral("0000000051|3|E020"), QStringLiteral("0000000057|2|")}));

    // The cancelled one, with the reason the user chose and who chose it.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT IDSTATUS, IDSTATUSNFSE, IDTRANSMISRPS FROM NOTAFISCAL "
                                      "WHERE CDFILIAL = '0001' AND NRLANCTONF = '0000000003'")),
              QStringList{QStringLiteral("E|C|4")});
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT NRNOTAFISCSE, CDMOTIVO, DSMOTIVO, "
                                      "CASE WHEN CDOPERADOR STARTING WITH 'DEMO' THEN 'DEMO' END FROM NFSECANCEL")),
              QStringList{QStringLiteral("202600000000001|02|02 - Serviço não Prestado|DEMO")});
    EXPECT_EQ(Rows(municipality, QStringLiteral("SELECT IDSITUACAO FROM GWNFSE WHERE CDINSCMUNI = '1020304' "
                                                "AND NRNFSE = '202600000000001'")),
              QStringList{QStringLiteral("C")});

    // E-mails: the selected one, then the eight pending ones of the list; the cancelled
    // NFS-e is no longer pending: left out, no attempt, and it keeps its "P".
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT FIRST 1 NRLANCTONF FROM EMAILNFSE ORDER BY NRSEQEMAIL")),
              QStringList{QStringLiteral("0000000005")});
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT NRLANCTONF, IDSITUACAO FROM EMAILNFSE ORDER BY NRLANCTONF")),
              (QStringList{QStringLiteral("0000000001|E"), QStringLiteral("0000000005|E"), QStringLiteral("0000000019|E"),
                           QStringLiteral("0000000021|E"), QStringLiteral("0000000027|E"),
                           QStringLiteral("0000000035|E"), QStringLiteral("0000000045|E"),
                           QStringLiteral("0000000067|E"), QStringLiteral("0000000073|E")}));
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT NRLANCTONF FROM NOTAFISCAL WHERE IDTRANSMISRPS = '4' "
                                      "AND IDEMAILNFE = 'P' AND CDFILIAL = '0001' AND CDSERIE = '1' "
                                      "AND IDENTRSAIDOP = 'S' AND DTENTRSAID >= '2026-11-01'")),
              QStringList{QStringLiteral("0000000003")});
    const QString padaria = QStringLiteral("financeiro@padariasaojoao.com.br");
    const QString araujo = QStringLiteral("nfe@araujoefilhos.com.br");
    EXPECT_EQ(e2e::Recipients(run.OutboxDir()),
              (QStringList{padaria, padaria, padaria, padaria, QStringLiteral("guia@estrela.cnt.br"), araujo,
                           araujo, araujo, QStringLiteral("pioneira@example.com.br")}));
    // Each message carries its NFS-e as a PDF.
    EXPECT_EQ(e2e::PdfAttachments(run.OutboxDir()),
              (QStringList{QStringLiteral("NFSe-1.pdf"), QStringLiteral("NFSe-11.pdf"),
                           QStringLiteral("NFSe-202600000000002.pdf"), QStringLiteral("NFSe-202600000000003.pdf"),
                           QStringLiteral("NFSe-202600000000004.pdf"), QStringLiteral("NFSe-202600000000005.pdf"),
                           QStringLiteral("NFSe-23.pdf"), QStringLiteral("NFSe-38.pdf"), QStringLiteral("NFSe-41.pdf")}));
}

} // namespace
