#pragma once
// A fresh Firebird database for the gateway, operations and e-mail suites: made in a
// temporary folder from every DDL file of the project, opened as a named Qt SQL
// connection, removed with the folder.
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class GatewayTestDb {
public:
    // Creates and opens the database; a failure is a test failure (gtest ASSERT in
    // the caller through Ok()).
    explicit GatewayTestDb(const QString &connectionName = QStringLiteral("gwtest"));
    ~GatewayTestDb();

    bool Ok() const { return m_ok; }
    const QString &Error() const { return m_error; }
    QString Path() const;
    // What clients name it by: Path(), or 127.0.0.1/PORT:path in the server-db runs.
    QString Name() const;
    QString Connection() const { return m_connection; }
    QSqlDatabase Db() const { return QSqlDatabase::database(m_connection); }

    // Runs one statement; false with Error() on failure.
    bool Run(const QString &sql);

private:
    QTemporaryDir m_dir;
    QString m_connection;
    QString m_error;
    bool m_ok = false;
};
