#pragma once
// A Firebird database for the application-server suites, made once per test
// process by the real nfse-db tool from the DDL and a fixture folder, in a
// temporary run folder of its own.
#include <QString>

namespace appserver_test {

// The run folder (NFSE_RUN_DIR for the programs the tests start).
QString RunDir();
// A database file created from the DDL and `fixtureDir` (made on first use, then
// reused); empty with `error` set when nfse-db failed.
QString FixtureDatabase(const QString &fixtureDir, QString &error);
// tests/appserver/fixture.
QString SmallFixture();

} // namespace appserver_test
