// Test runner of the end-to-end suite: the programs under test run as processes of
// their own; this one only makes their database, reads it afterwards and shuts its own
// embedded engine down before it returns.
#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    nfse::db::ShutdownFirebird();
    return result;
}
