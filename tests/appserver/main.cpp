// Test runner of the application-server suites: a QApplication on the offscreen
// platform (the connection tests drive widgets while a call waits) and a recording
// message presenter so that no box blocks.
#include "platform/framework/gui/base/MessagePresenter.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    SetPresenter(std::make_unique<RecordingPresenter>());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
