// The host's database connections; see DBGeral.h.
#include "platform/framework/core/db/DBGeral.h"

#include "platform/framework/core/data/DatabaseError.h"
#include "platform/framework/core/session/Session.h"

#include <QSettings>
#include <QSqlError>

#include <memory>

TDBConnection::TDBConnection(const QString &connectionName, QObject *parent)
    : QObject(parent), m_name(connectionName)
{
    setObjectName(connectionName);
}

TDBConnection::~TDBConnection()
{
    Close();
}

bool TDBConnection::Connected() const
{
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

void TDBConnection::Open(const nfse::db::TDatabaseSettings &settings)
{
    nfse::db::OpenDatabase(settings, m_name);
}

void TDBConnection::Close()
{
    nfse::db::CloseDatabase(m_name);
}

QSqlDatabase TDBConnection::Database() const
{
    return QSqlDatabase::contains(m_name) ? QSqlDatabase::database(m_name, false) : QSqlDatabase();
}

TDBTransaction::TDBTransaction(TDBConnection *connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
}

void TDBTransaction::StartTransaction()
{
    if (m_active)
        throw EDatabaseError(QStringLiteral("A transação já está ativa."));
    QSqlDatabase db = m_connection->Database();
    if (!db.isOpen() || !db.transaction())
        throw EDatabaseError(QStringLiteral("Não foi possível iniciar a transação: %1")
                                 .arg(db.lastError().text()));
    m_active = true;
}

void TDBTransaction::Commit()
{
    if (!m_active)
        throw EDatabaseError(QStringLiteral("Não há transação ativa."));
    QSqlDatabase db = m_connection->Database();
    if (!db.commit())
        throw EDatabaseError(QStringLiteral("Não foi possível confirmar a transação: %1")
                                 .arg(db.lastError().text()));
    m_active = false;
}

void TDBTransaction::Rollback()
{
    if (!m_active)
        return;
    m_active = false;
    m_connection->Database().rollback();
}

TdtmDBGeral::TdtmDBGeral(QObject *parent)
    : QObject(parent),
      adcGeral(new TDBConnection(QStringLiteral("adcGeral"), this)),
      dtbGeral(new TDBConnection(QStringLiteral("dtbGeral"), this)),
      ibtGeral(new TDBTransaction(dtbGeral, this))
{
    setObjectName(QStringLiteral("dtmDBGeral"));
}

TdtmDBGeral::~TdtmDBGeral()
{
    Disconnect();
}

void TdtmDBGeral::Connect(const nfse::db::TDatabaseSettings &settings)
{
    Disconnect();
    if (settings.Driver == QLatin1String("QODBC"))
        adcGeral->Open(settings);
    else
        dtbGeral->Open(settings);
}

void TdtmDBGeral::ConnectFromSession()
{
    const QString file = HostSession().FilePath();
    std::unique_ptr<QSettings> settings;
    if (!file.isEmpty())
        settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
    Connect(nfse::db::TDatabaseSettings::FromSettings(settings.get()));
}

void TdtmDBGeral::Disconnect()
{
    ibtGeral->Rollback();
    dtbGeral->Close();
    adcGeral->Close();
}

bool TdtmDBGeral::Connected() const
{
    return dtbGeral->Connected() || adcGeral->Connected();
}

QSqlDatabase TdtmDBGeral::Database()
{
    if (!Connected()) {
        try {
            ConnectFromSession();
        } catch (const nfse::db::EDatabaseConnect &e) {
            throw EDatabaseError(QString::fromUtf8(e.what()));
        }
    }
    return dtbGeral->Connected() ? dtbGeral->Database() : adcGeral->Database();
}

TdtmDBGeral *dtmDBGeral()
{
    static TdtmDBGeral *module = new TdtmDBGeral();
    return module;
}
