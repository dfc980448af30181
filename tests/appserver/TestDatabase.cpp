// Databases for the application-server suites.
#include "tests/appserver/TestDatabase.h"

#include "tests/support/DbBackend.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

namespace appserver_test {

QString RunDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nfse-appserver-test-XXXXXX"));
    return dir.path();
}

QString SmallFixture() { return qEnvironmentVariable("NFSE_SOURCE_DIR") + QStringLiteral("/tests/appserver/fixture"); }

QString FixtureDatabase(const QString &fixtureDir, QString &error)
{
    static QHash<QString, QString> made;
    if (made.contains(fixtureDir))
        return made.value(fixtureDir);
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash(fixtureDir.toUtf8(), QCryptographicHash::Md5).toHex().left(8));
    const QString path = RunDir() + QStringLiteral("/") + name + QStringLiteral(".fdb");
    // Named first: on the server this also hands the login to the tool's environment.
    const QString database = nfse_test::DatabaseName(path);
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NFSE_RUN_DIR"), RunDir());
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(qEnvironmentVariable("NFSE_BUILD_DIR") + QStringLiteral("/bin/nfse-db"),
               {QStringLiteral("init"), QStringLiteral("--replace"), database, fixtureDir});
    if (!tool.waitForFinished(240000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        error = QStringLiteral("nfse-db init falhou: ") + QString::fromUtf8(tool.readAll());
        return {};
    }
    made.insert(fixtureDir, database);
    return database;
}

} // namespace appserver_test
