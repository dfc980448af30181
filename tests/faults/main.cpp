// Test runner of the fault suites: one QApplication on the offscreen platform (the
// screen's widgets and the connection's waits need it); the database goes at the end.
#include "FaultEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    faults::Database::Shutdown();
    return result;
}
