// Test runner of the filter suites: a QApplication on the offscreen platform, the
// module's units started as the host's loader starts them, and a recording message
// presenter so that no box blocks.
#include "tests/filter/FilterEnvironment.h"

#include "screens/Cli_4113700_01/Cli_4113700_01.h"
#include "screens/Cli_4113700_02/Cli_4113700_02.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    SetPresenter(std::make_unique<RecordingPresenter>());
    Cli_4113700_02_Initialization();
    Cli_4113700_01_Initialization();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    Cli_4113700_01_Finalization();
    Cli_4113700_02_Finalization();
    filtro::Ambiente::Encerra();
    return result;
}
