// Test runner for the database suites: the embedded Firebird folder is prepared in a
// temporary run folder before any connection, as the host and the app server do.
#include "tests/database/TestDb.h"

#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("NFSE_RUN_DIR", testdb::RunDir().toUtf8());
    nfse::db::PrepareFirebirdEnvironment(testdb::RunDir());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
