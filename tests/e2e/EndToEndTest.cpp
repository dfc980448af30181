// The end-to-end scripts of this folder on the real host, each on a fresh demo database
// and its own app server; after the script, what it did is read back from the database
// and the outbox, as the municipality and the clients would see it.
#include "EndToEndRun.h"

#include <QFile>
#include <QSqlDatabase>

#include <gtest/gtest.h>

#include <ostream>

// Readable failures: rows and texts print as text.
void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using e2e::Rows;

// What must hold after any run, whatever the script did.
void ExpectSoundInvoices(QSqlDatabase &db)
{
    // Never two NFS-e for one RPS, neither in the invoices nor at the municipality.
    EXPECT_EQ(Rows(db, QStringLiteral(
                           "SELECT CDINSCMUNI, CDSERIERPSNOTA, NRRPS FROM NOTAFISCAL "
                           "WHERE NRNOTAFISCSE IS NOT NULL GROUP BY CDINSCMUNI, CDSERIERPSNOTA, NRRPS "
                           "HAVING COUNT(*) > 1")),
              QStringList());
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT CDINSCMUNI, CDSERIERPS, NRRPS FROM GWNFSE "
                                      "GROUP BY CDINSCMUNI, CDSERIERPS, NRRPS HAVING COUNT(*) > 1")),
              QStringList());
    // Every accepted invoice has its number and verification code.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT CDFILIAL, NRLANCTONF FROM NOTAFISCAL WHERE IDTRANSMISRPS = '4' "
                                      "AND (COALESCE(TRIM(NRNOTAFISCSE), '') = '' "
                                      "OR COALESCE(TRIM(CDVERIFNFSE), '') = '')")),
              QStringList());
    // No invoice left at the municipality by this run.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE IDSITUACAO = 'P'")),
              QStringList{QStringLiteral("0")});
}

void ExpectScriptPassed(const e2e::HostResult &result)
{
    EXPECT_FALSE(result.crashed) << result.err.toStdString();
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
}

} // namespace

namespace {

// The To: addresses of the outbox's messages, sorted.
QStringList Recipients(const QString &folder)
{
    QStringList recipients;
    for (const QString &name : e2e::OutboxFiles(folder)) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("To: ")) {
                recipients << QString::fromUtf8(line.mid(4).trimmed()).remove(QLatin1Char('<')).remove(QLatin1Char('>'));
                break;
            }
            if (line.trimmed().isEmpty())
                break; // end of the headers
        }
    }
    recipients.sort();
    return recipients;
}

TEST(EndToEnd, TypicalRoadTransmitsCancelsAndMailsOnTheRealHost)
{
    e2e::EndToEndRun run;
    ASSERT_TRUE(run.Prepare()) << run.Problem().toStdString();
    const e2e::HostResult result = run.RunScript(e2e::ScriptPath(QStringLiteral("typical-road.script")));
    ExpectScriptPassed(result);
    // What the user saw, in order (the message boxes are echoed as they come).
    EXPECT_TRUE(result.out.contains(QStringLiteral(
        "[mensagem info] Transmissão concluída: 5 RPS aceita(s), 1 rejeitada(s).")))
        << result.out.toStdString();

    QSqlDatabase db = run.OpenForChecks();
    ASSERT_TRUE(db.isOpen());
    ExpectSoundInvoices(db);

    // The five accepted in the first batch, numbered in the order they went, each the
    // NFS-e the municipality recorded for its RPS.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT NRLANCTONF, NRNOTAFISCSE, IDTRANSMISRPS FROM NOTAFISCAL "
                                      "WHERE NRNOTAFISCSE STARTING WITH '20260' ORDER BY NRNOTAFISCSE")),
              (QStringList{QStringLiteral("0000000003|202600000000001|4"),
                           QStringLiteral("0000000005|202600000000002|4"),
                           QStringLiteral("0000000019|202600000000003|4"),
                           QStringLiteral("0000000027|202600000000004|4"),
                           QStringLiteral("0000000035|202600000000005|4")}));
    EXPECT_EQ(Rows(db, QStringLiteral(
                           "SELECT n.NRLANCTONF FROM NOTAFISCAL n WHERE n.NRNOTAFISCSE STARTING WITH '20260' "
                           "AND NOT EXISTS (SELECT 1 FROM GWNFSE g WHERE g.CDINSCMUNI = n.CDINSCMUNI "
                           "AND g.NRNFSE = n.NRNOTAFISCSE AND g.CDVERIFICACAO = n.CDVERIFNFSE "
                           "AND g.NRRPS = n.NRRPS)")),
              QStringList());

    // The two without the client's CNPJ rejected, with their error.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT n.NRLANCTONF, n.IDTRANSMISRPS, e.CDERRO FROM NOTAFISCAL n "
                                      "JOIN ERROSNF e ON e.CDFILIAL = n.CDFILIAL AND e.NRLANCTONF = n.NRLANCTONF "
                                      "WHERE n.CDFILIAL = '0001' AND n.NRLANCTONF IN ('0000000051', '0000000057') "
                                      "ORDER BY n.NRLANCTONF")),
              (QStringList{QStringLiteral("0000000051|3|E020"), QStringLiteral("0000000057|3|E020")}));

    // The cancelled one, with the reason the user chose and who chose it.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT IDSTATUS, IDSTATUSNFSE, IDTRANSMISRPS FROM NOTAFISCAL "
                                      "WHERE CDFILIAL = '0001' AND NRLANCTONF = '0000000003'")),
              QStringList{QStringLiteral("E|C|4")});
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT NRNOTAFISCSE, CDMOTIVO, DSMOTIVO, "
                                      "CASE WHEN CDOPERADOR STARTING WITH 'DEMO' THEN 'DEMO' END FROM NFSECANCEL")),
              QStringList{QStringLiteral("202600000000001|02|02 - Serviço não Prestado|DEMO")});
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT IDSITUACAO FROM GWNFSE WHERE CDINSCMUNI = '1020304' "
                                      "AND NRNFSE = '202600000000001'")),
              QStringList{QStringLiteral("C")});

    // E-mails: the selected one, then the eight pending ones of the list; the cancelled
    // NFS-e was refused before any sending and stays pending.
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
    EXPECT_EQ(Recipients(run.OutboxDir()),
              (QStringList{padaria, padaria, padaria, padaria, QStringLiteral("guia@estrela.cnt.br"), araujo,
                           araujo, araujo, QStringLiteral("pioneira@example.com.br")}));
}

} // namespace
