// Test runner of the fault suites: one QApplication on the offscreen platform (the
// screen's widgets and the connection's waits need it).
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
