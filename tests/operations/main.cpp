// Test runner of the operations suite: one QApplication on the offscreen platform;
// the database and the app server are made on first use and the server is stopped
// before the application goes away.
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
