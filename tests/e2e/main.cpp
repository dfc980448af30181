// Test runner of the end-to-end suite: the programs under test run as processes of
// their own; this one only makes their database, reads it afterwards and shuts its own
// embedded engine down before it returns.
#include "tests/support/PinnedDay.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // The roads are a clerk's day, 18/12/2026, the day the demo fixture and the
    // session describe: NFS-e numbers (they carry the year), late-RPS checks and the
    // documents' dates are that day's, whatever day the suite runs.
    nfse_test::RunOnTheDay(argv, QDateTime(QDate(2026, 12, 18), QTime(9, 30)));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    nfse::db::ShutdownFirebird();
    return result;
}
