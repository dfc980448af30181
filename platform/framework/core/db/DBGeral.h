// The host's database connections, as one data module: adcGeral (through ODBC, for
// Oracle and SQL Server), dtbGeral (Firebird) and ibtGeral (the transaction on dtbGeral).
// The host's queries read from the one that is connected. It connects on first use from
// the [database] group of the host's session file (and the environment); a failure is
// one Portuguese message.
#pragma once

#include "platform/framework/core/db/Database.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>

// One named Qt SQL connection.
class TDBConnection : public QObject
{
    Q_OBJECT
public:
    TDBConnection(const QString &connectionName, QObject *parent);
    ~TDBConnection() override;
    QString ConnectionName() const { return m_name; }
    bool Connected() const;
    // Throws nfse::db::EDatabaseConnect; the connection stays closed then.
    void Open(const nfse::db::TDatabaseSettings &settings);
    void Close();
    QSqlDatabase Database() const;

private:
    QString m_name;
};

// The transaction of dtbGeral. Queries read in the connection's own read-committed
// transactions when none is started.
class TDBTransaction : public QObject
{
    Q_OBJECT
public:
    TDBTransaction(TDBConnection *connection, QObject *parent);
    bool InTransaction() const { return m_active; }
    void StartTransaction();
    void Commit();
    void Rollback();

private:
    TDBConnection *m_connection;
    bool m_active = false;
};

class TdtmDBGeral : public QObject
{
    Q_OBJECT
public:
    explicit TdtmDBGeral(QObject *parent = nullptr);
    ~TdtmDBGeral() override;

    TDBConnection *adcGeral;
    TDBConnection *dtbGeral;
    TDBTransaction *ibtGeral;

    // Connects the connection of the settings' driver (QIBASE: dtbGeral, QODBC:
    // adcGeral) and closes the other. Throws nfse::db::EDatabaseConnect.
    void Connect(const nfse::db::TDatabaseSettings &settings);
    // Connects from the [database] group of the session file (HostSession) and the
    // environment.
    void ConnectFromSession();
    void Disconnect();
    bool Connected() const;
    // The connected database; connects from the session first when none is.
    QSqlDatabase Database();
};

// The host's data module, one per process, made on first use.
TdtmDBGeral *dtmDBGeral();
