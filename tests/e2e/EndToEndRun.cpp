// The database, server and host of one end-to-end run; see EndToEndRun.h.
#include "EndToEndRun.h"

#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <exception>

namespace e2e {

namespace {

QString BuildDir() { return qEnvironmentVariable("NFSE_BUILD_DIR"); }
QString SourceDir() { return qEnvironmentVariable("NFSE_SOURCE_DIR"); }

// One Firebird folder for the whole test process: the embedded engine reads its
// configuration once, when the first connection loads it.
const QString &ProcessRunDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nfse-e2e-XXXXXX"));
    static const QString path = [] {
        nfse::db::PrepareFirebirdEnvironment(dir.path());
        return dir.path();
    }();
    return path;
}

QString FreshToken()
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QString token;
    for (int i = 0; i < 32; ++i)
        token += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
    return token;
}

QProcessEnvironment ChildEnvironment()
{
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("NFSE_RUN_DIR"), ProcessRunDir());
    variables.insert(QStringLiteral("FIREBIRD"), ProcessRunDir() + QStringLiteral("/firebird"));
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    variables.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    // The run's own database, never one the environment names.
    variables.remove(QStringLiteral("NFSE_DB_DATABASE"));
    variables.remove(QStringLiteral("NFSE_HOST_INI"));
    return variables;
}

} // namespace

EndToEndRun::EndToEndRun()
    : m_dir(QDir::tempPath() + QStringLiteral("/nfse-e2e-run-XXXXXX")), m_token(FreshToken()),
      m_connection(QStringLiteral("e2e-checks-%1").arg(quintptr(this)))
{
}

EndToEndRun::~EndToEndRun()
{
    nfse::db::CloseDatabase(m_connection);
    if (m_server)
        m_server->Stop();
}

bool EndToEndRun::Prepare()
{
    try {
        ProcessRunDir();
    } catch (const std::exception &error) {
        m_problem = QString::fromUtf8(error.what());
        return false;
    }

    // The database as scripts/lib/db.sh makes the demo one.
    QProcess tool;
    tool.setProcessEnvironment(ChildEnvironment());
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(BuildDir() + QStringLiteral("/bin/nfse-db"),
               {QStringLiteral("init"), DatabasePath(), SourceDir() + QStringLiteral("/fixtures/demo")});
    if (!tool.waitForFinished(240000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        m_problem = QStringLiteral("nfse-db init falhou: ") + QString::fromUtf8(tool.readAll());
        return false;
    }

    // Warnings for late RPS depend on today's date; a long limit keeps the run the same
    // whatever day it runs.
    m_server = std::make_unique<AppServerProcess>(QMap<QString, QString>{
        {QStringLiteral("server/token"), m_token},
        {QStringLiteral("database/path"), DatabasePath()},
        {QStringLiteral("database/Database"), DatabasePath()},
        {QStringLiteral("email/from"), QStringLiteral("nfse@servicostecnicos.com.br")},
        {QStringLiteral("email/outbox"), OutboxDir()},
        {QStringLiteral("gateway/latedays"), QStringLiteral("3650")},
    });
    m_server->environment = ChildEnvironment();
    m_server->environment.remove(QStringLiteral("NFSE_APPSERVER_TOKEN"));
    if (!m_server->Start()) {
        m_problem = QStringLiteral("nfse-appserver não iniciou: ") + m_server->Output();
        return false;
    }
    return true;
}

HostResult EndToEndRun::RunScript(const QString &script)
{
    HostResult result;
    const QString settings = m_dir.filePath(QStringLiteral("host.ini"));
    QFile ini(settings);
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        result.err = QStringLiteral("não foi possível gravar %1").arg(settings);
        return result;
    }
    // The token goes through the environment only, as scripts/lib/start.sh does.
    ini.write(QStringLiteral("[session]\ncompany=01\nbranch=0001\nbilling_branch=0001\noperator=DEMO\n"
                             "active_module=13\nprocessing_date=2026-12-18\n"
                             "[server]\nhost=127.0.0.1\nport=%1\n"
                             "[database]\nDatabase=%2\n")
                  .arg(m_server->Port())
                  .arg(DatabasePath())
                  .toUtf8());
    ini.close();

    QProcess host;
    QProcessEnvironment variables = ChildEnvironment();
    variables.insert(QStringLiteral("NFSE_ACCESS_TOKEN"), m_token);
    host.setProcessEnvironment(variables);
    host.start(BuildDir() + QStringLiteral("/bin/nfse-host"),
               {QStringLiteral("--settings"), settings, QStringLiteral("--modules-dir"),
                BuildDir() + QStringLiteral("/modules"), QStringLiteral("--script"), script,
                QStringLiteral("--screenshot-dir"), ScreenshotDir()});
    if (!host.waitForFinished(180000)) {
        host.kill();
        host.waitForFinished(5000);
        result.err = QStringLiteral("nfse-host não terminou em três minutos\n");
    }
    result.crashed = host.exitStatus() != QProcess::NormalExit;
    result.exitCode = host.exitCode();
    result.out = QString::fromUtf8(host.readAllStandardOutput());
    result.err += QString::fromUtf8(host.readAllStandardError());
    if (result.crashed || result.exitCode != 0) {
        // The pictures of the failures and the server's log stay for whoever looks.
        m_dir.setAutoRemove(false);
        result.err += QStringLiteral("Pasta desta execução mantida: %1\n").arg(m_dir.path());
    }
    return result;
}

QSqlDatabase EndToEndRun::OpenForChecks()
{
    if (m_server)
        m_server->Stop();
    nfse::db::TDatabaseSettings settings;
    settings.Database = DatabasePath();
    settings.User = QStringLiteral("SYSDBA");
    return nfse::db::OpenDatabase(settings, m_connection);
}

QStringList Rows(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        return {QStringLiteral("ERRO: ") + query.lastError().text()};
    QStringList rows;
    while (query.next()) {
        QStringList cells;
        for (int i = 0; i < query.record().count(); ++i)
            cells << query.value(i).toString().trimmed();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

QStringList OutboxFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
}

QString ScriptPath(const QString &name)
{
    return SourceDir() + QStringLiteral("/tests/e2e/") + name;
}

} // namespace e2e
