// Support for the database suites; see TestDb.h.
#include "tests/database/TestDb.h"

#include "tests/support/DbBackend.h"
#include "platform/database/FixtureLoader.h"
#include "platform/database/Schema.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace testdb {

namespace {

QTemporaryDir &Temp()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nfse-dbtest-XXXXXX"));
    return dir;
}

QString Template(bool withFixture)
{
    static QString plain, loaded;
    QString &path = withFixture ? loaded : plain;
    if (!path.isEmpty())
        return path;
    const QString file = RunDir() + (withFixture ? QStringLiteral("/template-fixture.fdb")
                                                 : QStringLiteral("/template-empty.fdb"));
    nfse::dbtools::CreateDatabase(Settings(file), DdlDir(), true);
    if (withFixture) {
        const QString name = QStringLiteral("testdb-template");
        {
            QSqlDatabase db = nfse::db::OpenDatabase(Settings(file), name);
            nfse::dbtools::LoadFixture(db, FixtureDir());
        }
        nfse::db::CloseDatabase(name);
    }
    path = file;
    return path;
}

} // namespace

QString RunDir()
{
    return Temp().path();
}

QString SourceDir()
{
    return qEnvironmentVariable("NFSE_SOURCE_DIR");
}

QString DdlDir()
{
    return SourceDir() + QStringLiteral("/platform/database/ddl");
}

QString FixtureDir()
{
    return SourceDir() + QStringLiteral("/tests/database/fixture");
}

QString Program(const QString &name)
{
    return qEnvironmentVariable("NFSE_BUILD_DIR") + QStringLiteral("/bin/") + name;
}

QString NewDatabase(const QString &name, bool withFixture)
{
    const QString path = RunDir() + QLatin1Char('/') + name + QStringLiteral(".fdb");
    QFile::remove(path);
    if (!QFile::copy(Template(withFixture), path))
        throw std::runtime_error("cannot copy the template database");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

nfse::db::TDatabaseSettings Embedded(const QString &path)
{
    nfse::db::TDatabaseSettings s;
    s.Database = path;
    s.User = QStringLiteral("SYSDBA");
    return s;
}

nfse::db::TDatabaseSettings Settings(const QString &path)
{
    return nfse_test::DatabaseSettingsFor(path);
}

QString Name(const QString &path)
{
    return nfse_test::DatabaseName(path);
}

void WriteFile(const QString &folder, const QString &name, const QByteArray &text)
{
    QDir().mkpath(folder);
    QFile f(folder + QLatin1Char('/') + name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        throw std::runtime_error("cannot write a test file");
}

} // namespace testdb
