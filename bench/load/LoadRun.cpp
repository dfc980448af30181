// The load run itself: the fixture, the server process, the clients' threads and
// the watch over them, and the invariants checked on the settled database and
// outbox afterwards.
#include "bench/load/LoadRun.h"
#include "bench/load/LoadInternal.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"
#include "platform/framework/core/net/NetError.h"
#include "platform/framework/core/net/RpcClient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QFileInfo>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using load::Key;

// One app server of the run: its settings, log and output under the run folder.
struct ServerRun {
    QProcess process;
    quint16 port = 0;
    QString ini, log, out;
    bool Running() const { return process.state() == QProcess::Running; }
};

struct LoadRun::State {
    LoadOptions o;
    QString dbPath, peerDbPath, outbox;
    QString dbPrefix;         // "127.0.0.1/PORT:" on the server tier, else nothing
    QString dbPassword;       // the database server's SYSDBA password (server tier only)
    QString certificate, key; // TLS: made for the run, one for every server
    QString token;
    std::vector<std::unique_ptr<ServerRun>> servers;
    bool prepared = false;
    bool ran = false;
    load::Criteria criteria;
    QList<load::Portfolio> portfolios;
    qint64 settled = 0;
    // The database before the clients began.
    qint64 acceptedBefore = 0, issuedBefore = 0, mailLogBefore = 0;
    load::Tally tally; // every client's, merged
};

namespace {

const QString kConnection = QStringLiteral("loadtest");

QString Tail(const QString &path, int bytes = 4000)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    if (f.size() > bytes)
        f.seek(f.size() - bytes);
    return QString::fromUtf8(f.readAll());
}

// A self-signed certificate for 127.0.0.1 and its key (EC P-256), made by the
// openssl command in the run folder; empty on success, else why not.
QString MakeCertificate(const QString &certificate, const QString &key)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate, QStringLiteral("-days"),
                   QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return QStringLiteral("openssl: %1").arg(QString::fromUtf8(openssl.readAll()));
    return {};
}

QProcessEnvironment ToolEnvironment(const QString &workDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NFSE_RUN_DIR"), workDir);
    // The run's own settings name the database; nothing from the caller's shell.
    for (const char *name : {"NFSE_DB_DRIVER", "NFSE_DB_DATABASE", "NFSE_DB_USER", "NFSE_DB_PASSWORD", "NFSE_DB_ROLE",
                             "NFSE_APPSERVER_CONFIG", "NFSE_APPSERVER_TOKEN", "NFSE_SMTP_PASSWORD"})
        env.remove(QString::fromLatin1(name));
    return env;
}

bool RunTool(const QString &program, const QStringList &args, const QString &workDir, QString &error)
{
    QProcess tool;
    tool.setProcessEnvironment(ToolEnvironment(workDir));
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, args);
    if (!tool.waitForStarted(30000)) {
        error = QStringLiteral("Não foi possível executar %1.").arg(program);
        return false;
    }
    // Reading as it goes keeps a talkative tool from blocking on its pipe.
    QByteArray output;
    QDeadlineTimer deadline(30 * 60 * 1000);
    while (!tool.waitForFinished(500)) {
        output += tool.readAll();
        if (deadline.hasExpired()) {
            tool.kill();
            tool.waitForFinished(5000);
            error = QStringLiteral("%1 não terminou em 30 minutos.").arg(program);
            return false;
        }
    }
    output += tool.readAll();
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        error = QStringLiteral("%1 %2 falhou: %3").arg(program, args.value(0), QString::fromUtf8(output.right(2000)));
        return false;
    }
    return true;
}

// A short digest of the schema and the demo data, so that a kept fixture made by an
// older schema or older demo data is never reused.
QString SourceDigest(const QString &sourceDir)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString &folder : {QStringLiteral("/platform/database/ddl"), QStringLiteral("/fixtures/demo")}) {
        const QDir dir(sourceDir + folder);
        for (const QString &name : dir.entryList({QStringLiteral("*.sql"), QStringLiteral("*.csv")}, QDir::Files,
                                                 QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly)) {
                hash.addData(name.toUtf8());
                hash.addData(file.readAll());
            }
        }
    }
    return QString::fromLatin1(hash.result().toHex().left(12));
}

// The generated fixture, made once per size, seed and schema and kept as a pristine
// file that every run copies. The municipality's own records start empty, so that
// each NFS-e it holds afterwards was issued during a run.
QString EnsureFixture(const LoadOptions &o, QString &error)
{
    const QString stem = QStringLiteral("fixture-%1-%2-%3-%4")
                             .arg(o.invoices)
                             .arg(o.extraClients)
                             .arg(o.seed)
                             .arg(SourceDigest(o.sourceDir));
    const QDir work(o.workDir);
    const QString pristine = work.filePath(stem + QStringLiteral(".fdb"));
    if (QFile::exists(pristine))
        return pristine;
    const QString refs = work.filePath(stem + QStringLiteral("-refs"));
    const QString csv = work.filePath(stem + QStringLiteral("-csv"));
    const QString partial = work.filePath(stem + QStringLiteral(".part.fdb"));
    QDir(refs).removeRecursively();
    QDir(csv).removeRecursively();
    QFile::remove(partial);
    QDir().mkpath(refs);
    const QDir demo(o.sourceDir + QStringLiteral("/fixtures/demo"));
    const QStringList tables = demo.entryList({QStringLiteral("*.csv")}, QDir::Files);
    if (tables.isEmpty()) {
        error = QStringLiteral("Massa de referência não encontrada em %1.").arg(demo.path());
        return {};
    }
    for (const QString &name : tables) {
        if (name == u"INVOICES.csv" || name == u"ERROSNF.csv" || name == u"GWNFSE.csv")
            continue;
        if (!QFile::copy(demo.filePath(name), refs + u'/' + name)) {
            error = QStringLiteral("Não foi possível copiar %1.").arg(demo.filePath(name));
            return {};
        }
    }
    std::fprintf(stderr, "Gerando a massa de %d notas em %s ...\n", o.invoices, qPrintable(pristine));
    const QString tool = o.binDir + QStringLiteral("/nfse-db");
    if (!RunTool(tool,
                 {QStringLiteral("generate"), QStringLiteral("--invoices"), QString::number(o.invoices),
                  QStringLiteral("--clients"), QString::number(o.extraClients), QStringLiteral("--seed"),
                  QString::number(o.seed), QStringLiteral("--references"), refs, csv},
                 o.workDir, error) ||
        !RunTool(tool,
                 {QStringLiteral("init"), QStringLiteral("--replace"), QStringLiteral("--ddl"),
                  o.sourceDir + QStringLiteral("/platform/database/ddl"), partial, csv},
                 o.workDir, error))
        return {};
    // Renamed only when whole, so that a run cut short never leaves a half fixture.
    if (!QFile::rename(partial, pristine)) {
        error = QStringLiteral("Não foi possível gravar %1.").arg(pristine);
        return {};
    }
    QDir(refs).removeRecursively();
    QDir(csv).removeRecursively();
    return pristine;
}

qint64 RssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// User plus system time of a process so far, from /proc.
double CpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// Throws std::runtime_error with the engine's text.
QSqlQuery Query(const QString &sql, const QVariantList &values = {})
{
    QSqlQuery q(QSqlDatabase::database(kConnection));
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw std::runtime_error((QStringLiteral("%1: %2").arg(sql, q.lastError().text())).toStdString());
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw std::runtime_error((QStringLiteral("%1: %2").arg(sql, q.lastError().text())).toStdString());
    return q;
}

qint64 Count(const QString &sql, const QVariantList &values = {})
{
    QSqlQuery q = Query(sql, values);
    return q.next() ? q.value(0).toLongLong() : 0;
}

void OpenCheckConnection(const QString &name, const QString &password)
{
    nfse::db::TDatabaseSettings settings;
    settings.Database = name;
    settings.User = QStringLiteral("SYSDBA");
    settings.Password = password;
    nfse::db::OpenDatabase(settings, kConnection);
}

// Reads one trimmed line of a file of the database server's folder; empty when absent.
QString FirstLine(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readLine(4096)).trimmed();
}

// The subject of an outbox message, its RFC 2047 words decoded.
QString Subject(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray head = f.readAll();
    const qsizetype end = head.indexOf("\r\n\r\n");
    head = head.left(end < 0 ? head.size() : end).replace("\r\n ", " ").replace("\r\n\t", " ");
    for (const QByteArray &line : head.split('\n')) {
        if (!line.startsWith("Subject:"))
            continue;
        static const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?="),
                                             QRegularExpression::CaseInsensitiveOption);
        const QString raw = QString::fromLatin1(line.mid(8).trimmed());
        QByteArray decoded;
        qsizetype at = 0;
        for (QRegularExpressionMatchIterator it = word.globalMatch(raw); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString between = raw.mid(at, m.capturedStart() - at);
            if (!between.trimmed().isEmpty())
                decoded += between.toUtf8(); // blanks between adjacent words are not text
            decoded += QByteArray::fromBase64(m.captured(1).toLatin1());
            at = m.capturedEnd();
        }
        decoded += raw.mid(at).toUtf8();
        return QString::fromUtf8(decoded);
    }
    return {};
}

CheckResult Verdict(const QString &name, bool ok, const QString &detail = {})
{
    return CheckResult{name, ok, detail};
}

} // namespace

QString DefaultBinDir()
{
    const QString build = qEnvironmentVariable("NFSE_BUILD_DIR");
    return build.isEmpty() ? QCoreApplication::applicationDirPath() : build + QStringLiteral("/bin");
}

LoadRun::LoadRun(LoadOptions options) : d(std::make_unique<State>())
{
    d->o = std::move(options);
    d->o.clients = std::clamp(d->o.clients, 1, 500);
    d->o.seconds = std::max(1, d->o.seconds);
    d->o.batchMax = std::clamp(d->o.batchMax, 1, 500);
    d->o.maxCalls = std::max<qint64>(1, d->o.maxCalls);
    if (d->o.runDir.isEmpty())
        d->o.runDir = QDir(d->o.workDir).filePath(
            QStringLiteral("run-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    d->dbPath = QDir(d->o.runDir).filePath(QStringLiteral("load.fdb"));
    d->peerDbPath = d->o.sharedPeer ? d->dbPath : QDir(d->o.runDir).filePath(QStringLiteral("peer.fdb"));
    d->outbox = QDir(d->o.runDir).filePath(QStringLiteral("outbox"));
    d->o.tls = d->o.tls || d->o.abuseTlsStalled + d->o.abuseTlsIdle > 0;
    if (d->o.tls) {
        d->certificate = QDir(d->o.runDir).filePath(QStringLiteral("servidor.pem"));
        d->key = QDir(d->o.runDir).filePath(QStringLiteral("servidor.key"));
    }
    d->o.servers = std::clamp(d->o.servers, 1, 8);
    for (int i = 0; i < d->o.servers; ++i) {
        auto server = std::make_unique<ServerRun>();
        // The first keeps the names of a run with one server.
        const QString suffix = i == 0 ? QString() : QStringLiteral("-%1").arg(i + 1);
        const QDir run(d->o.runDir);
        server->ini = run.filePath(QStringLiteral("appserver%1.ini").arg(suffix));
        server->log = run.filePath(QStringLiteral("server%1.log").arg(suffix));
        server->out = run.filePath(QStringLiteral("server%1.out").arg(suffix));
        d->servers.push_back(std::move(server));
    }
}

LoadRun::~LoadRun()
{
    for (auto &server : d->servers)
        if (server->process.state() != QProcess::NotRunning) {
            server->process.kill();
            server->process.waitForFinished(10000);
        }
    nfse::db::CloseDatabase(kConnection);
}

QString LoadRun::RunDir() const { return d->o.runDir; }
QString LoadRun::DatabasePath() const { return d->dbPath; }
QString LoadRun::DatabaseName() const { return d->dbPrefix + d->dbPath; }
QString LoadRun::PeerDatabasePath() const { return d->peerDbPath; }
QString LoadRun::OutboxDir() const { return d->outbox; }
qint64 LoadRun::ServerPid() const { return d->servers.front()->process.processId(); }

bool LoadRun::Prepare(QString &error)
{
    LoadOptions &o = d->o;
    if (!QDir().mkpath(o.workDir) || !QDir().mkpath(o.runDir)) {
        error = QStringLiteral("Não foi possível criar a pasta %1.").arg(o.runDir);
        return false;
    }
    try {
        qputenv("NFSE_RUN_DIR", o.workDir.toUtf8());
        nfse::db::PrepareFirebirdEnvironment(o.workDir);
    } catch (const std::exception &failure) {
        error = QString::fromUtf8(failure.what());
        return false;
    }
    if (!o.fbServerDir.isEmpty()) {
        const QString dir = QDir(o.fbServerDir).absolutePath();
        const QString port = FirstLine(dir + QStringLiteral("/port"));
        d->dbPassword = FirstLine(dir + QStringLiteral("/SYSDBA.password"));
        if (port.isEmpty() || d->dbPassword.isEmpty()) {
            error = QStringLiteral("O servidor Firebird de %1 não foi iniciado (scripts/lib/fbserver.sh start %1).")
                        .arg(dir);
            return false;
        }
        d->dbPrefix = QStringLiteral("127.0.0.1/%1:").arg(port);
    }
    const QString pristine = EnsureFixture(o, error);
    if (pristine.isEmpty())
        return false;
    QFile::remove(d->dbPath);
    QDir(d->outbox).removeRecursively();
    for (auto &server : d->servers)
        QFile::remove(server->log);
    if (!QFile::copy(pristine, d->dbPath)) {
        error = QStringLiteral("Não foi possível copiar a massa para %1.").arg(d->dbPath);
        return false;
    }
    QFile(d->dbPath).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (o.peer && !o.sharedPeer) {
        QFile::remove(d->peerDbPath);
        if (!QFile::copy(pristine, d->peerDbPath)) {
            error = QStringLiteral("Não foi possível copiar a massa para %1.").arg(d->peerDbPath);
            return false;
        }
        QFile(d->peerDbPath).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    if (o.tls) {
        error = MakeCertificate(d->certificate, d->key);
        if (!error.isEmpty())
            return false;
    }
    // The token lives only in the servers' environment, never in a file; so does the
    // database server's password.
    d->token = QUuid::createUuid().toString(QUuid::Id128);
    QProcessEnvironment env = ToolEnvironment(o.workDir);
    env.insert(QStringLiteral("NFSE_APPSERVER_TOKEN"), d->token);
    if (!d->dbPassword.isEmpty())
        env.insert(QStringLiteral("NFSE_DB_PASSWORD"), d->dbPassword);
    for (auto &server : d->servers) {
        QFile::remove(server->ini);
        {
            QSettings ini(server->ini, QSettings::IniFormat);
            ini.setValue(QStringLiteral("server/listen"), QStringLiteral("127.0.0.1"));
            ini.setValue(QStringLiteral("server/port"), 0);
            ini.setValue(QStringLiteral("server/workers"), std::clamp(o.workers, 1, 64));
            ini.setValue(QStringLiteral("server/maxconnections"), std::max(256, o.clients + 16));
            // Every client comes from 127.0.0.1: the per-address limit must not be what is measured.
            ini.setValue(QStringLiteral("server/maxperaddress"), std::max(64, o.clients + 16));
            ini.setValue(QStringLiteral("server/log"), server->log);
            if (o.tls) {
                ini.setValue(QStringLiteral("server/certificate"), d->certificate);
                ini.setValue(QStringLiteral("server/privatekey"), d->key);
            }
            ini.setValue(QStringLiteral("database/Database"), DatabaseName());
            ini.setValue(QStringLiteral("database/User"), QStringLiteral("SYSDBA"));
            ini.setValue(QStringLiteral("gateway/mode"), QStringLiteral("simulador"));
            ini.setValue(QStringLiteral("email/from"), QStringLiteral("nfse@empresa.com.br"));
            ini.setValue(QStringLiteral("email/outbox"), QStringLiteral("outbox"));
            ini.sync();
        }
        server->process.setProcessEnvironment(env);
        server->process.setStandardOutputFile(server->out, QIODevice::Append);
        server->process.setStandardErrorFile(server->out, QIODevice::Append);
        server->process.start(o.binDir + QStringLiteral("/nfse-appserver"), {QStringLiteral("--config"), server->ini});
        if (!server->process.waitForStarted(30000)) {
            error = QStringLiteral("Não foi possível iniciar %1/nfse-appserver.").arg(o.binDir);
            return false;
        }
    }
    static const QRegularExpression ready(QStringLiteral("servidor pronto em 127\\.0\\.0\\.1:([0-9]+)"));
    QDeadlineTimer deadline(120000);
    for (auto &server : d->servers) {
        while (server->port == 0) {
            const QRegularExpressionMatch m = ready.match(Tail(server->log));
            if (m.hasMatch())
                server->port = quint16(m.captured(1).toUInt());
            else if (server->process.waitForFinished(100) || server->process.state() == QProcess::NotRunning ||
                     deadline.hasExpired()) {
                error = QStringLiteral("O servidor de aplicação não ficou pronto: %1 %2")
                            .arg(Tail(server->out, 1500), Tail(server->log, 1500));
                for (auto &each : d->servers) {
                    each->process.kill();
                    each->process.waitForFinished(5000);
                }
                return false;
            }
        }
    }

    try {
        OpenCheckConnection(DatabaseName(), d->dbPassword);
        // RPS the fixture left "2" outside any live batch are settled by each server's
        // own run at start (several servers race for them: each RPS is settled by one);
        // their log lines say how many. The load begins after them.
        static const QRegularExpression settledLine(
            QStringLiteral("conciliação de lotes interrompidos: ([0-9]+) RPS conciliada"));
        QDeadlineTimer settling(600000);
        for (auto &server : d->servers) {
            QRegularExpressionMatch m;
            while (!(m = settledLine.match(Tail(server->log))).hasMatch()) {
                if (Tail(server->log).contains(QStringLiteral("conciliação de lotes interrompidos falhou")))
                    throw std::runtime_error(
                        ("a conciliação inicial do servidor falhou: " + Tail(server->log, 600)).toStdString());
                if (settling.hasExpired() || !server->Running())
                    throw std::runtime_error("a conciliação inicial do servidor não terminou");
                QThread::msleep(100);
            }
            d->settled += m.captured(1).toLongLong();
        }

        load::Criteria &c = d->criteria;
        for (QSqlQuery q = Query(QStringLiteral("SELECT DISTINCT CDFILIAL, CDEMPRESA, CDINSCESTA, CDINSCMUNI, CDSERIE "
                                                "FROM NOTAFISCAL WHERE CDINSCMUNI IS NOT NULL"));
             q.next();)
            c.issuers << load::Issuer{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                      q.value(3).toString(), q.value(4).toString()};
        for (QSqlQuery q = Query(QStringLiteral("SELECT FIRST 200 DISTINCT NRINSJURNF FROM NOTAFISCAL "
                                                "WHERE NRINSJURNF IS NOT NULL"));
             q.next();)
            c.clientDocs << q.value(0).toString();
        for (QSqlQuery q = Query(QStringLiteral("SELECT CDTIPOOPER, IDENTRSAIDOP FROM TIPOOPER")); q.next();)
            c.operationTypes[q.value(1).toString()] << q.value(0).toString();
        {
            QSqlQuery q = Query(QStringLiteral("SELECT MIN(DTENTRSAID), MAX(DTENTRSAID) FROM NOTAFISCAL"));
            if (q.next()) {
                c.first = q.value(0).toDate();
                c.last = q.value(1).toDate();
            }
        }
        if (c.issuers.isEmpty() || !c.first.isValid())
            throw std::runtime_error("a massa não tem notas fiscais");

        d->portfolios.resize(o.clients);
        int i = 0;
        for (QSqlQuery q = Query(QStringLiteral(
                 "SELECT N.CDFILIAL, N.NRLANCTONF, N.IDTRANSMISRPS, N.IDEMAILNFE, C.DSEMAILNFSE, N.CDINSCMUNI, "
                 "CASE WHEN N.IDSTATUS = 'E' OR N.IDSTATUSNFSE = 'C' THEN 'S' ELSE 'N' END "
                 "FROM NOTAFISCAL N "
                 "LEFT JOIN CLIENTE C ON C.CDCLIENTE = N.CDCLIENTE ORDER BY N.CDFILIAL, N.NRLANCTONF"));
             q.next(); ++i) {
            load::Portfolio &p = d->portfolios[i % o.clients];
            const Key key{q.value(0).toString().trimmed(), q.value(1).toString().trimmed()};
            const QString status = q.value(2).toString();
            const bool address = !q.value(4).toString().trimmed().isEmpty();
            if (status == u"1" || status == u"3") {
                p.registration.insert(key, q.value(5).toString().trimmed());
                p.GiveBack(key);
            }
            if (address) {
                // A cancelled NFS-e is never among the pending ones; only a call for it alone hears why.
                p.mailPending.insert(key, status == u"4" && q.value(3).toString() == u"P" && q.value(6).toString() == u"N");
                if (status == u"4")
                    p.mailable << key;
            }
        }
        d->acceptedBefore = Count(QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL WHERE IDTRANSMISRPS = '4'"));
        d->issuedBefore = Count(QStringLiteral("SELECT COUNT(*) FROM GWNFSE"));
        d->mailLogBefore = Count(QStringLiteral("SELECT COUNT(*) FROM EMAILNFSE WHERE IDSITUACAO = 'E'"));
    } catch (const std::exception &failure) {
        error = QStringLiteral("Preparação da carga: %1").arg(QString::fromUtf8(failure.what()));
        nfse::db::CloseDatabase(kConnection);
        return false;
    }
    nfse::db::CloseDatabase(kConnection);
    d->prepared = true;
    return true;
}

LoadReport LoadRun::Run()
{
    LoadReport report;
    report.options = d->o;
    report.settledBeforeRun = d->settled;
    if (!d->prepared || d->ran) {
        report.checks << Verdict(QStringLiteral("preparação"), false, QStringLiteral("a carga não foi preparada"));
        return report;
    }
    d->ran = true;
    const LoadOptions &o = d->o;

    load::Shared shared;
    shared.options = &o;
    shared.criteria = &d->criteria;
    shared.token = d->token;
    shared.port = d->servers.front()->port;
    for (const auto &server : d->servers)
        shared.ports << server->port;
    shared.dbPassword = d->dbPassword;
    shared.tlsCertificate = d->certificate;
    shared.callsLeft = o.maxCalls;
    QList<qint64> pids;
    for (const auto &server : d->servers)
        pids << server->process.processId();
    const auto rssNow = [&] {
        qint64 sum = 0;
        for (qint64 pid : pids)
            sum += RssKb(pid);
        return sum;
    };
    const auto cpuNow = [&] {
        double sum = 0;
        for (qint64 pid : pids)
            sum += CpuSeconds(pid);
        return sum;
    };
    const auto allRunning = [&] {
        return std::all_of(d->servers.begin(), d->servers.end(), [](const auto &s) { return s->Running(); });
    };
    const auto logBytes = [&] {
        qint64 sum = 0;
        for (const auto &server : d->servers)
            sum += QFileInfo(server->log).size();
        return sum;
    };
    report.serverRssStartKb = rssNow();
    report.serverRssPeakEachKb = QList<qint64>(pids.size(), 0);
    const double cpuAtStart = cpuNow();
    qint64 nextSample = 0;

    std::vector<load::Tally> tallies(size_t(o.clients) + 2); // the clients, the peer, the newcomer
    load::AbuseTally abuse;
    const qint64 logAtStart = logBytes();
    std::vector<std::unique_ptr<QThread>> threads;
    QElapsedTimer wall;
    wall.start();
    shared.deadlineMs = QDateTime::currentMSecsSinceEpoch() + qint64(o.seconds) * 1000;
    for (int i = 0; i < o.clients; ++i) {
        threads.emplace_back(QThread::create([&shared, &tallies, this, i] {
            load::RunClient(shared, i, d->portfolios[i], tallies[size_t(i)]);
        }));
        threads.back()->start();
    }
    std::unique_ptr<QThread> peer;
    if (o.peer) {
        peer.reset(QThread::create([&shared, &tallies, this, &o] {
            load::RunPeer(shared, d->dbPrefix + d->peerDbPath, tallies[size_t(o.clients)]);
        }));
        peer->start();
    }

    std::unique_ptr<QThread> abuser, newcomer;
    if (o.Abuse()) {
        load::RaiseFileLimit();
        abuser.reset(QThread::create([&shared, &abuse] { load::RunAbuse(shared, abuse); }));
        abuser->start();
    }
    // On a TLS server a new connection costs a handshake: measured with or without abuse.
    if (o.Abuse() || o.tls) {
        newcomer.reset(QThread::create([&shared, &tallies, &o] {
            load::RunNewcomer(shared, tallies[size_t(o.clients) + 1]);
        }));
        newcomer->start();
    }

    // Watch: the server alive, its memory, and the hard deadline past which the
    // server is killed so that every waiting call fails at once.
    const qint64 hardDeadline = shared.deadlineMs + o.callTimeoutMs + 15000;
    const auto running = [&] {
        return std::any_of(threads.begin(), threads.end(), [](const auto &t) { return t->isRunning(); }) ||
               (peer && peer->isRunning()) || (abuser && abuser->isRunning()) ||
               (newcomer && newcomer->isRunning());
    };
    double clientsDone = 0;
    while (running()) {
        if (allRunning()) {
            if (d->servers.front()->process.waitForFinished(200) || !allRunning()) {
                if (!report.hardDeadlineHit)
                    report.serverDied = true;
                shared.stop = true;
            } else {
                const qint64 rss = rssNow();
                report.serverRssPeakKb = std::max(report.serverRssPeakKb, rss);
                for (qsizetype i = 0; i < pids.size(); ++i)
                    report.serverRssPeakEachKb[i] = std::max(report.serverRssPeakEachKb[i], RssKb(pids[i]));
                if (wall.elapsed() >= nextSample) {
                    report.serverRssEveryTenSecondsKb << rss;
                    nextSample += 10000;
                }
            }
        } else {
            QThread::msleep(200);
        }
        if (clientsDone == 0 &&
            std::none_of(threads.begin(), threads.end(), [](const auto &t) { return t->isRunning(); }))
            clientsDone = double(wall.nsecsElapsed()) / 1e9;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (now > hardDeadline && !report.hardDeadlineHit) {
            report.hardDeadlineHit = true;
            shared.stop = true;
            for (auto &server : d->servers)
                server->process.kill();
        }
        if (now > hardDeadline + 30000) {
            // A thread that outlives the killed server (a client, or the peer inside the
            // database engine): nothing more can be waited for.
            const auto stuck = std::count_if(threads.begin(), threads.end(), [](const auto &t) { return t->isRunning(); });
            std::fprintf(stdout,
                         "Carga interrompida: %d cliente(s)%s sem resposta 30 s após o prazo máximo e a parada do "
                         "servidor. Pasta da execução: %s\n",
                         int(stuck), peer && peer->isRunning() ? " e o par" : "", qPrintable(o.runDir));
            std::fflush(stdout);
            std::_Exit(3);
        }
    }
    for (auto &t : threads)
        t->wait();
    if (peer)
        peer->wait();
    if (abuser)
        abuser->wait();
    if (newcomer)
        newcomer->wait();
    report.abuseOpened = abuse.opened;
    report.abuseReplies = abuse.replies;
    report.abuseClosed = abuse.closedByServer;
    report.serverLogBytes = logBytes() - logAtStart;
    report.wallSeconds = clientsDone > 0 ? clientsDone : double(wall.nsecsElapsed()) / 1e9;
    report.serverRssEndKb = rssNow();
    if (allRunning())
        report.serverCpuSeconds = cpuNow() - cpuAtStart;
    report.serverRssPeakKb = std::max({report.serverRssPeakKb, report.serverRssEndKb, report.serverRssStartKb});

    for (int i = 0; i < o.clients; ++i)
        d->tally.Merge(tallies[size_t(i)]);
    d->tally.Merge(tallies[size_t(o.clients) + 1]);
    const load::Tally &all = d->tally;
    const load::Tally &peerTally = tallies[size_t(o.clients)];

    // Stopping: SIGTERM lets calls in progress answer and must end with status 0.
    for (auto &server : d->servers)
        if (server->process.state() != QProcess::NotRunning)
            server->process.terminate();
    QStringList ends;
    for (auto &each : d->servers) {
        QProcess &server = each->process;
        QString end;
        int code = 0;
        if (server.state() != QProcess::NotRunning && !server.waitForFinished(45000)) {
            server.kill();
            server.waitForFinished(10000);
            end = QStringLiteral("não parou em 45 s após SIGTERM e foi morto");
            code = -1;
        }
        if (end.isEmpty()) {
            code = server.exitStatus() == QProcess::NormalExit ? server.exitCode() : -1;
            if (report.hardDeadlineHit)
                end = QStringLiteral("morto no prazo máximo (clientes sem resposta)");
            else if (report.serverDied && server.exitStatus() == QProcess::CrashExit)
                end = QStringLiteral("terminou durante a carga por um sinal");
            else if (report.serverDied && code != 0)
                end = QStringLiteral("terminou durante a carga com o código %1").arg(code);
            else
                end = code == 0 ? QStringLiteral("parou com SIGTERM, código 0")
                                : QStringLiteral("parou com SIGTERM, código %1").arg(code);
        }
        if (report.serverExitCode == 0)
            report.serverExitCode = code;
        ends << (d->servers.size() > 1 ? QStringLiteral("%1: %2").arg(each->port).arg(end) : end);
    }
    report.serverEnd = ends.join(QStringLiteral("; "));

    std::vector<double> every;
    qint64 failures = 0;
    for (auto it = all.callsBy.begin(); it != all.callsBy.end(); ++it) {
        const std::vector<double> times = all.latencyMs.value(it.key());
        report.methods.insert(it.key(), load::Summarize(times, it.value(), all.failures.value(it.key())));
        every.insert(every.end(), times.begin(), times.end());
        failures += all.failures.value(it.key());
    }
    report.overall = load::Summarize(every, all.calls, failures);
    report.slowCalls = std::count_if(every.begin(), every.end(), [](double ms) { return ms >= 2000; });
    report.peer = load::Summarize(peerTally.latencyMs.value(QStringLiteral("par")),
                                  peerTally.callsBy.value(QStringLiteral("par")),
                                  peerTally.failures.value(QStringLiteral("par")));
    report.calls = all.calls;
    report.listRows = all.listRows;
    report.rpsSent = all.rpsSent;
    report.rpsAccepted = all.rpsAccepted;
    report.rpsRejected = all.rpsRejected;
    report.mailsSent = all.mailed.size();
    report.mailsRefused = all.mailsRefused;
    report.errors = all.errors;
    for (auto it = peerTally.errors.begin(); it != peerTally.errors.end(); ++it)
        report.errors[it.key()] += it.value();
    report.refusals = all.refusals;

    report.checks << Verdict(QStringLiteral("o servidor atendeu até o fim da carga"),
                             !report.serverDied && !report.hardDeadlineHit, report.serverEnd);
    report.checks << Verdict(QStringLiteral("o servidor parou limpo com SIGTERM"),
                             !report.serverDied && !report.hardDeadlineHit && report.serverExitCode == 0,
                             report.serverEnd);
    report.checks << Verdict(QStringLiteral("nenhuma chamada falhou (rede, protocolo ou servidor)"), failures == 0,
                             QStringLiteral("%1 falha(s)").arg(failures));
    static const char *const kMethods[] = {AppServer::Method::GetNotaFiscal, AppServer::Method::GetInscrMunicip,
                                           AppServer::Method::GetTipoOper, AppServer::Method::Transmissao,
                                           AppServer::Method::SendEmailNFSe};
    const bool everyMethod = std::all_of(std::begin(kMethods), std::end(kMethods), [&](const char *m) {
        return report.methods.value(QString::fromLatin1(m)).calls > 0;
    });
    report.checks << Verdict(QStringLiteral("cada método foi chamado"), everyMethod);
    report.checks << Check();
    return report;
}

QList<CheckResult> LoadRun::Check()
{
    QList<CheckResult> checks;
    const load::Tally &t = d->tally;
    try {
        OpenCheckConnection(DatabaseName(), d->dbPassword);
        const qint64 doubledRps = Count(QStringLiteral(
            "SELECT COUNT(*) FROM (SELECT CDINSCMUNI, CDSERIERPS, NRRPS FROM GWNFSE "
            "GROUP BY CDINSCMUNI, CDSERIERPS, NRRPS HAVING COUNT(*) > 1)"));
        const qint64 doubledNfse = Count(QStringLiteral(
            "SELECT COUNT(*) FROM (SELECT CDINSCMUNI, NRNOTAFISCSE FROM NOTAFISCAL WHERE NRNOTAFISCSE IS NOT NULL "
            "GROUP BY CDINSCMUNI, NRNOTAFISCSE HAVING COUNT(*) > 1)"));
        checks << Verdict(QStringLiteral("cada RPS tem no máximo uma NFS-e e cada NFS-e uma nota"),
                          doubledRps == 0 && doubledNfse == 0,
                          QStringLiteral("%1 RPS com mais de uma NFS-e no município, %2 NFS-e em mais de uma nota")
                              .arg(doubledRps).arg(doubledNfse));

        // Matched here rather than in SQL: the RPS index is on an expression, so a
        // correlated subquery would scan the invoices once per NFS-e.
        QHash<QString, QString> acceptedByRps; // registration|series|number -> NFS-e|code
        for (QSqlQuery q = Query(QStringLiteral("SELECT CDINSCMUNI, CDSERIERPSNOTA, NRRPS, NRNOTAFISCSE, CDVERIFNFSE "
                                                "FROM NOTAFISCAL WHERE IDTRANSMISRPS = '4'"));
             q.next();)
            acceptedByRps.insert(q.value(0).toString() + u'|' + q.value(1).toString() + u'|' + q.value(2).toString(),
                                 q.value(3).toString() + u'|' + q.value(4).toString());
        qint64 lost = 0;
        for (QSqlQuery q = Query(QStringLiteral("SELECT CDINSCMUNI, CDSERIERPS, NRRPS, NRNFSE, CDVERIFICACAO FROM GWNFSE"));
             q.next();)
            lost += acceptedByRps.value(q.value(0).toString() + u'|' + q.value(1).toString() + u'|' +
                                        q.value(2).toString()) != q.value(3).toString() + u'|' + q.value(4).toString()
                        ? 1
                        : 0;
        checks << Verdict(QStringLiteral("toda NFS-e emitida pelo município está aceita na sua nota, com o mesmo "
                                         "número e código"),
                          lost == 0, QStringLiteral("%1 NFS-e sem a nota correspondente").arg(lost));

        const qint64 incomplete = Count(QStringLiteral(
            "SELECT COUNT(*) FROM NOTAFISCAL WHERE IDTRANSMISRPS = '4' AND (NRNOTAFISCSE IS NULL "
            "OR TRIM(NRNOTAFISCSE) = '' OR CDVERIFNFSE IS NULL OR TRIM(CDVERIFNFSE) = '')"));
        checks << Verdict(QStringLiteral("toda nota aceita tem número da NFS-e e código de verificação"),
                          incomplete == 0, QStringLiteral("%1 nota(s) aceita(s) sem número ou código").arg(incomplete));

        const qint64 inTransmission = Count(QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL WHERE IDTRANSMISRPS = '2'"));
        const qint64 openBatches = Count(QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE IDSITUACAO = 'P'"));
        checks << Verdict(QStringLiteral("nenhuma RPS ficou em transmissão (\"2\") nem lote em andamento"),
                          inTransmission == 0 && openBatches == 0,
                          QStringLiteral("%1 RPS em \"2\", %2 lote(s) em andamento").arg(inTransmission).arg(openBatches));

        const qint64 acceptedNow = Count(QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL WHERE IDTRANSMISRPS = '4'"));
        const qint64 issuedNow = Count(QStringLiteral("SELECT COUNT(*) FROM GWNFSE"));
        const qint64 newlyAccepted = acceptedNow - d->acceptedBefore, issued = issuedNow - d->issuedBefore;
        checks << Verdict(QStringLiteral("aceitas nas respostas = NFS-e emitidas na carga = notas que passaram a \"4\""),
                          t.reportedAccepted == issued && issued == newlyAccepted && t.rpsAccepted == issued,
                          QStringLiteral("respostas %1 (por RPS %2), município %3, notas %4")
                              .arg(t.reportedAccepted).arg(t.rpsAccepted).arg(issued).arg(newlyAccepted));

        QHash<Key, QString> status;
        QHash<Key, QString> mailStatus;
        QHash<Key, QString> nfseNumber;
        for (QSqlQuery q = Query(QStringLiteral(
                 "SELECT CDFILIAL, NRLANCTONF, IDTRANSMISRPS, IDEMAILNFE, NRNOTAFISCSE FROM NOTAFISCAL"));
             q.next();) {
            const Key k{q.value(0).toString().trimmed(), q.value(1).toString().trimmed()};
            status.insert(k, q.value(2).toString());
            mailStatus.insert(k, q.value(3).toString());
            nfseNumber.insert(k, q.value(4).toString().trimmed());
        }
        qint64 contradicted = 0;
        for (auto it = t.outcome.begin(); it != t.outcome.end(); ++it)
            contradicted += status.value(it.key()) != it.value() ? 1 : 0;
        checks << Verdict(QStringLiteral("a situação de cada RPS transmitida é a que a resposta informou"),
                          contradicted == 0 && t.unknownOutcome.isEmpty(),
                          QStringLiteral("%1 de %2 diferem; %3 sem resultado na resposta")
                              .arg(contradicted).arg(t.outcome.size()).arg(t.unknownOutcome.size()));

        // The outbox against the e-mails that reported success, NFS-e by NFS-e.
        const QDir outbox(d->outbox);
        const QStringList files = outbox.entryList({QStringLiteral("*.eml")}, QDir::Files);
        QMap<QString, int> inOutbox, reported;
        static const QRegularExpression number(QStringLiteral("NFS-e nº (\\S+)"));
        for (const QString &f : files)
            ++inOutbox[number.match(Subject(outbox.filePath(f))).captured(1)];
        qint64 notMarked = 0;
        for (const Key &k : t.mailed) {
            ++reported[nfseNumber.value(k)];
            notMarked += mailStatus.value(k) != u"E" ? 1 : 0;
        }
        const qint64 logged = Count(QStringLiteral("SELECT COUNT(*) FROM EMAILNFSE WHERE IDSITUACAO = 'E'")) -
                              d->mailLogBefore;
        checks << Verdict(QStringLiteral("os e-mails da caixa de saída são os que as chamadas deram como enviados"),
                          inOutbox == reported && logged == t.mailed.size() && notMarked == 0,
                          QStringLiteral("%1 arquivo(s), %2 envio(s) informados, %3 registrado(s) como enviados, "
                                         "%4 nota(s) enviada(s) sem a marca \"E\"%5")
                              .arg(files.size()).arg(t.mailed.size()).arg(logged).arg(notMarked)
                              .arg(inOutbox == reported || files.size() != t.mailed.size()
                                       ? QString()
                                       : QStringLiteral("; as NFS-e dos arquivos diferem das enviadas")));
    } catch (const std::exception &failure) {
        checks << Verdict(QStringLiteral("leitura do banco para as verificações"), false,
                          QString::fromUtf8(failure.what()));
    }
    nfse::db::CloseDatabase(kConnection);
    return checks;
}
