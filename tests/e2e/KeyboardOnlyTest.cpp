// A listing, a transmission and a cancellation with keys only (keyboard-only.script)
// on the real host, app server and a fresh demo database; afterwards the database is
// read back.
#include "EndToEnd.h"

#include <gtest/gtest.h>

namespace {

using e2e::Rows;

TEST(EndToEnd, KeyboardOnlyListsTransmitsAndCancels)
{
    e2e::EndToEndRun run;
    ASSERT_TRUE(run.Ready()) << run.Problem().toStdString();
    const nfse_test::HostRun result = run.RunScript(QStringLiteral("keyboard-only.script"));
    EXPECT_TRUE(result.Passed()) << result.Report();

    QSqlDatabase db = run.OpenForChecks();
    ASSERT_TRUE(db.isOpen());
    e2e::ExpectSoundInvoices(db);
    // The two rows ticked with Space went, and only they.
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT NRLANCTONF, NRNOTAFISCSE, IDSTATUS FROM NOTAFISCAL "
                                      "WHERE NRNOTAFISCSE STARTING WITH '20260' ORDER BY NRNOTAFISCSE")),
              (QStringList{QStringLiteral("0000000006|202600000000001|E"),
                           QStringLiteral("0000000008|202600000000002|N")}));
    EXPECT_EQ(Rows(db, QStringLiteral("SELECT CDFILIAL, NRLANCTONF, CDMOTIVO, DSMOTIVO FROM NFSECANCEL")),
              QStringList{QStringLiteral("0001|0000000006|01|01 - Erro na Emissão")});
    EXPECT_EQ(e2e::OutboxFiles(run.OutboxDir()), QStringList());
}

} // namespace
