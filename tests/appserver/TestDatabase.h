#pragma once
// A Firebird database for the application-server suites, made once per test
// process by the real nfse-db tool from the DDL and a fixture folder, in a
// temporary run folder of its own.
#include <QString>

namespace appserver_test {

// The run folder (NFSE_RUN_DIR for the programs the tests start).
QString RunDir();
// A database created from the DDL and `fixtureDir` (made on first use, then reused),
// named as clients name it (a file path, or 127.0.0.1/PORT:path in the server-db
// runs); empty with `error` set when nfse-db failed.
QString FixtureDatabase(const QString &fixtureDir, QString &error);
// tests/appserver/fixture.
QString SmallFixture();

} // namespace appserver_test
