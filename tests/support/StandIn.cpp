// The stand-in of the municipality with this run's certificate and logins; see StandIn.h.
#include "tests/support/StandIn.h"

#include "tests/support/DbBackend.h"
#include "tests/support/TestBackend.h"

#include "platform/database/FixtureLoader.h"
#include "platform/database/Schema.h"
#include "platform/framework/core/db/Database.h"

#include <QProcess>
#include <QSettings>
#include <QUrl>

#include <exception>

namespace nfse_test {

StandIn::StandIn(StandInOptions options) : m_options(std::move(options)) {}

StandIn::~StandIn() = default;

bool StandIn::Prepare()
{
    if (!m_dir.isValid()) {
        m_problem = QStringLiteral("não foi possível criar a pasta temporária: ") + m_dir.errorString();
        return false;
    }
    // The very functions scripts/run uses, so that the demo's certificate and logins are
    // what the tests run on.
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(QStringLiteral("bash"),
               {QStringLiteral("-c"),
                QStringLiteral("source \"$1\" && nfse_municipio_tls \"$2\" && nfse_municipio_logins \"$3\" \"$4\" "
                               "|| { cat \"$2/openssl.out\" 2>/dev/null; exit 1; }"),
                QStringLiteral("municipio.sh"), SourceDir() + QStringLiteral("/scripts/lib/municipio.sh"), m_dir.path(),
                m_options.fixture, m_dir.filePath(QStringLiteral("senhas.ini"))});
    if (!make.waitForFinished(60000) || make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0) {
        m_problem = QStringLiteral("certificado ou senhas do substituto do município: ") +
                    QString::fromUtf8(make.readAll());
        return false;
    }
    QSettings secrets(m_dir.filePath(QStringLiteral("senhas.ini")), QSettings::IniFormat);
    for (const QString &ccm : secrets.childGroups())
        m_logins << MunicipioLogin{ccm, secrets.value(ccm + QStringLiteral("/cnpj")).toString(),
                                   secrets.value(ccm + QStringLiteral("/cpf")).toString(),
                                   secrets.value(ccm + QStringLiteral("/senha")).toString()};
    if (m_logins.isEmpty()) {
        m_problem = QStringLiteral("nenhuma inscrição municipal em %1/INSCRMUNIC.csv").arg(m_options.fixture);
        return false;
    }
    m_database = m_options.database;
    if (m_database.isEmpty()) {
        m_database = m_dir.filePath(QStringLiteral("municipio.fdb"));
        const QString connection = QStringLiteral("nfse-test-municipio-fixture");
        const nfse::db::TDatabaseSettings settings = DatabaseSettingsFor(m_database);
        try {
            nfse::dbtools::CreateDatabase(settings, SourceDir() + QStringLiteral("/platform/database/ddl"), true);
            {
                QSqlDatabase db = nfse::db::OpenDatabase(settings, connection);
                nfse::dbtools::LoadFixture(db, m_options.fixture);
            }
            nfse::db::CloseDatabase(connection);
        } catch (const std::exception &error) {
            nfse::db::CloseDatabase(connection);
            m_problem = QStringLiteral("banco do substituto do município: ") + QString::fromUtf8(error.what());
            return false;
        }
    }
    m_prepared = true;
    return true;
}

bool StandIn::Start()
{
    if (!m_prepared && !Prepare())
        return false;
    if (m_process)
        m_process->Stop();
    MunicipioOptions options;
    options.database = DatabaseName(m_database); // through the server in the server-db runs
    options.logins = m_logins;
    options.certificate = m_dir.filePath(QStringLiteral("servidor.pem"));
    options.privateKey = m_dir.filePath(QStringLiteral("servidor.key"));
    options.delayMs = m_options.delayMs;
    options.extra = m_options.extra;
    options.extra.insert(QStringLiteral("municipio/port"), QString::number(m_port));
    m_process = std::make_unique<MunicipioProcess>(options);
    if (!m_process->Start()) {
        m_problem = QStringLiteral("nfse-municipio não ficou pronto: ") + m_process->Output();
        return false;
    }
    m_url = m_process->Url();
    // The first start takes the port the system gives (taking a free one first and
    // starting on it later races with other programs); a restart keeps it, so the
    // app server finds the stand-in where it looks.
    m_port = quint16(QUrl(m_url).port());
    m_problem.clear();
    return true;
}

QMap<QString, QString> StandIn::GatewaySettings() const
{
    return {{QStringLiteral("gateway/kind"), QStringLiteral("londrina")},
            {QStringLiteral("gateway/productionurl"), m_url},
            {QStringLiteral("gateway/homologationurl"), m_url},
            {QStringLiteral("gateway/cafile"), m_dir.filePath(QStringLiteral("ca.pem"))},
            {QStringLiteral("gateway/secretsfile"), m_dir.filePath(QStringLiteral("senhas.ini"))}};
}

QStringList StandIn::Passwords() const
{
    QStringList passwords;
    for (const MunicipioLogin &login : m_logins)
        passwords << login.password;
    return passwords;
}

} // namespace nfse_test
