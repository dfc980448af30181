// A clerk without the cancel right (no-cancel-right.script) on the real host, app
// server and a fresh demo database: the server refuses the cancellation with its
// message; afterwards neither database has a cancellation and no CancelarNota left
// for the municipality.
#include "tests/e2e/EndToEnd.h"

#include <gtest/gtest.h>

namespace {

using e2e::Rows;

TEST(EndToEnd, AClerkWithoutTheCancelRightIsRefusedAndNothingIsCancelled)
{
    e2e::EndToEndRun run;
    ASSERT_TRUE(run.Ready()) << run.Problem().toStdString();
    const nfse_test::HostRun result = run.RunScript(QStringLiteral("no-cancel-right.script"), run.WithoutCancel());
    EXPECT_TRUE(result.Passed()) << result.Report();

    QSqlDatabase db = run.OpenForChecks();
    ASSERT_TRUE(db.isOpen());
    QSqlDatabase municipality = run.OpenMunicipalityForChecks();
    ASSERT_TRUE(municipality.isOpen());
    e2e::ExpectSoundInvoices(db, municipality);
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT COUNT(*) FROM NFSECANCEL")), QStringList{QStringLiteral("0")});
    // The stand-in's copy of the demo data keeps its invoices as they were made.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL WHERE IDSTATUSNFSE = 'C'")),
              Rows(municipality, QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL WHERE IDSTATUSNFSE = 'C'")));
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT IDSTATUSNFSE FROM NOTAFISCAL WHERE CDFILIAL = '0001' "
                                      "AND NRNOTAFISCSE = '1'")),
              Rows(municipality, QStringLiteral("SELECT IDSTATUSNFSE FROM NOTAFISCAL WHERE CDFILIAL = '0001' "
                                                "AND NRNOTAFISCSE = '1'")));
    const QStringList operations = e2e::ExpectSoundEnvelopes(db, run.Passwords());
    EXPECT_EQ(operations.count(QStringLiteral("CancelarNota")), 0) << operations.join(u' ').toStdString();
    EXPECT_EQ(Rows(municipality, QStringLiteral("SELECT IDSITUACAO FROM GWNFSE WHERE CDINSCMUNI = '1020304' "
                                                "AND NRNFSE = '1'")),
              QStringList{QStringLiteral("N")});
}

} // namespace
