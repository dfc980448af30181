// Test runner of the fault suites: one QApplication on the offscreen platform (the
// screen's widgets and the connection's waits need it); the database goes at the end.
#include "tests/faults/FaultEnvironment.h"
#include "tests/support/PinnedDay.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // The fixture's RPS are of 1/12/2026: the suites run on 18/12/2026's clock, so
    // that no RPS is ever late (a warning the checks would count) whatever the day.
    nfse_test::RunOnTheDay(argv, QDateTime(QDate(2026, 12, 18), QTime(9, 30)));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    faults::Database::Shutdown();
    return result;
}
