// Test runner for the screen suites: one QApplication on the offscreen platform
// for the widget tests, GoogleTest for everything.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
