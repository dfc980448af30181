// Test runner of the suites that drive the screen in their own process (library
// nfse_screen_test_main): one QApplication on the offscreen platform; the database and
// the app server they share are made on first use and the server is stopped before the
// application goes away.
#include "tests/support/ScreenEnvironment.h"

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
