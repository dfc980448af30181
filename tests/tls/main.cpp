// Test runner of the TLS and secrets suites: a QApplication on the offscreen
// platform (the connection component waits in an event loop) and a recording
// message presenter so that no box blocks.
#include "gui/base/MessagePresenter.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    SetPresenter(std::make_unique<RecordingPresenter>());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
