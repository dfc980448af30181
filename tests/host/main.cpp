// Test runner for the host suites: one QApplication on the offscreen platform. The
// database and app server of the real screen are stopped before it goes away.
#include "ScreenEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    screens::Environment::Shutdown();
    return result;
}
