// Throughput of GetNotaFiscal under many clients: 16 clients, each on its own thread
// and connection, listing the same 10,000 invoices at once (call, transfer, loading
// into the screen's list), against one client doing the same alone. The peer, in the
// same run: 16 processes running the server's own list query straight on the same
// database file (a two-tier client per process), against one such process. Each
// line's scaling is 16 x (time of one) / (time of 16 at once): 16x would be perfect.
//
// Run from a release build: build/release/bin/scaling_bench
// Options of the environment: NFSE_BENCH_WORKERS (the server's workers, 16),
// NFSE_BENCH_CLIENTS (16), NFSE_BENCH_INVOICES (10000, a fixture per size),
// NFSE_BENCH_FBSERVER (host/port of a Firebird server, scripts/lib/fbserver.sh: the
// server and the peers then open the fixture through it, with NFSE_DB_PASSWORD),
// NFSE_BENCH_LISTPROCESSES (the server's list processes, 0 and up; unset: the
// server's default, which is none on the file and up to 16 through a server).
#include "bench/MedianReporter.h"
#include "bench/appserver/BenchServer.h"
#include "tests/appserver/AppServerProcess.h"
#include "tests/support/SignIn.h"
#include "tests/appserver/LargeFixture.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/base/LocalTimeZone.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"
#include "platform/framework/core/net/RpcClient.h"
#include "platform/appserver/rdm4113700/ListMethods.h"
#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace {

const QString BuildDir = QStringLiteral(NFSE_BENCH_BUILD_DIR);
const QString SourceDir = QStringLiteral(NFSE_BENCH_SOURCE_DIR);

int EnvInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}
const int Clients = EnvInt("NFSE_BENCH_CLIENTS", 16);
const int Workers = EnvInt("NFSE_BENCH_WORKERS", 16);
const int Invoices = EnvInt("NFSE_BENCH_INVOICES", 10000);

// Whether TZ came from the user: if not, the programs started here get none either
// and decide the zone themselves, as when started by hand.
bool g_userTimeZone = false;

QProcessEnvironment ChildEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!g_userTimeZone)
        env.remove(QStringLiteral("TZ"));
    env.insert(QStringLiteral("NFSE_RUN_DIR"), BuildDir + QStringLiteral("/bench-data"));
    return env;
}

QString DataDir() { return BuildDir + QStringLiteral("/bench-data"); }
QString DatabasePath() { return DataDir() + QStringLiteral("/invoices%1.fdb").arg(Invoices); }
// The fixture as the server and the peers open it: the file, or through the server tier.
QString DatabaseName()
{
    const QString server = qEnvironmentVariable("NFSE_BENCH_FBSERVER");
    return server.isEmpty() ? DatabasePath() : server + u':' + DatabasePath();
}

// The peer's work, the same in the child processes: the list query with every value
// read into Qt containers. Returns the rows.
qint64 DirectFetch(QSqlDatabase &db)
{
    std::optional<QSqlQuery> q = ExecInvoiceListQuery(db, large_fixture::AllInvoices());
    const int columns = q->record().count();
    QList<QVariantList> table;
    while (q->next()) {
        QVariantList row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row.append(q->value(c));
        table.append(std::move(row));
    }
    return table.size();
}

// A peer process: attaches, says "ready", and for each "go" line on its input runs
// the query once and answers "done <rows>"; ends at end of input.
int PeerChild()
{
    PinLocalTimeZone();
    nfse::db::PrepareFirebirdEnvironment(DataDir());
    nfse::db::TDatabaseSettings settings;
    settings.Database = DatabaseName();
    settings.User = QStringLiteral("SYSDBA");
    settings.Password = qEnvironmentVariable("NFSE_DB_PASSWORD");
    QSqlDatabase db = nfse::db::OpenDatabase(settings, QStringLiteral("peer"));
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        const qint64 rows = DirectFetch(db);
        std::cout << "done " << rows << std::endl;
    }
    db = QSqlDatabase();
    nfse::db::CloseDatabase(QStringLiteral("peer"));
    nfse::db::ShutdownFirebird();
    return 0;
}

struct Fixture {
    std::unique_ptr<AppServerProcess> server;
    bool ok = false;
};

Fixture &Shared()
{
    static Fixture f = [] {
        Fixture x;
        QString error;
        if (!large_fixture::Make(BuildDir, SourceDir, DataDir(), Invoices, DatabasePath(), error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return x;
        }
        // Where AppServerProcess finds the server; one set outside (an older build to
        // compare with) is kept.
        if (qEnvironmentVariableIsEmpty("NFSE_BUILD_DIR"))
            qputenv("NFSE_BUILD_DIR", BuildDir.toUtf8());
        QMap<QString, QString> keys{{QStringLiteral("database/Database"), DatabaseName()},
                                    {QStringLiteral("server/workers"), QString::number(Workers)},
                                    {QStringLiteral("server/maxmessagemb"), QStringLiteral("256")}};
        if (qEnvironmentVariableIsSet("NFSE_BENCH_LISTPROCESSES"))
            keys.insert(QStringLiteral("server/listprocesses"), qEnvironmentVariable("NFSE_BENCH_LISTPROCESSES"));
        x.server = std::make_unique<AppServerProcess>(keys);
        x.server->environment = ChildEnvironment();
        x.server->environment.remove(QStringLiteral("NFSE_APPSERVER_TOKEN"));
        x.ok = StartBenchServer(*x.server);
        return x;
    }();
    return f;
}

// The suites' clerk, signed in on the bench's database once.
QString ClerkSession()
{
    static const QString key = [] {
        nfse_test::EnsureUser(DatabaseName(), nfse_test::ClerkCode(), nfse_test::ClerkPassword());
        return nfse_test::SessionInDatabase(DatabaseName(), nfse_test::ClerkCode());
    }();
    return key;
}

// `n` clients, connected beforehand, each listing once at the same moment; the time
// of an iteration is from the common start to the last list loaded.
void ServerClients(benchmark::State &state, int n)
{
    Fixture &f = Shared();
    if (!f.ok)
        return state.SkipWithError("sem massa de dados ou servidor");
    std::atomic<int> failures{0};
    std::atomic<qint64> rows{0};
    for (auto _ : state) {
        state.PauseTiming();
        std::barrier start(n + 1);
        std::barrier finish(n + 1);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < n; ++i) {
            threads.emplace_back(QThread::create([&] {
                RpcClient client;
                try {
                    client.Connect(QStringLiteral("127.0.0.1"), f.server->Port(), BenchClientOptions(ClerkSession()));
                } catch (const std::exception &error) {
                    if (failures++ == 0)
                        std::fprintf(stderr, "%s\n", error.what());
                }
                start.arrive_and_wait();
                try {
                    const Variant answer = client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal,
                                                       large_fixture::AllInvoices());
                    bool failed = false;
                    Variant payload;
                    if (!AppServer::Unwrap(answer, failed, payload))
                        throw std::runtime_error("falha");
                    if (failed)
                        throw std::runtime_error(payload.toString().toStdString());
                    TClientDataSet cds;
                    NotaFiscalRecordSets::DefineNotaFiscal(cds);
                    cds.SetData(payload);
                    rows += cds.RecordCount();
                } catch (const std::exception &error) {
                    if (failures++ == 0)
                        std::fprintf(stderr, "%s\n", error.what());
                } catch (...) {
                    ++failures;
                }
                finish.arrive_and_wait();
            }));
            threads.back()->start();
        }
        start.arrive_and_wait();
        state.ResumeTiming();
        finish.arrive_and_wait();
        state.PauseTiming();
        for (auto &t : threads)
            t->wait();
        state.ResumeTiming();
    }
    if (failures > 0)
        return state.SkipWithError("uma chamada falhou");
    state.counters["rows_each"] = double(rows) / double(state.iterations()) / n;
}

// `n` peer processes, attached beforehand, each running the query once at the same
// moment.
void PeerProcesses(benchmark::State &state, int n)
{
    if (!Shared().ok)
        return state.SkipWithError("sem massa de dados ou servidor");
    std::vector<std::unique_ptr<QProcess>> children;
    const QProcessEnvironment env = ChildEnvironment();
    for (int i = 0; i < n; ++i) {
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer-child")});
        children.push_back(std::move(child));
    }
    auto readLine = [](QProcess &p) {
        while (!p.canReadLine())
            if (!p.waitForReadyRead(600000))
                return QByteArray();
        return p.readLine().trimmed();
    };
    for (auto &c : children)
        if (readLine(*c) != "ready")
            return state.SkipWithError("um processo par não se conectou");
    qint64 rows = 0;
    for (auto _ : state) {
        // QProcess only buffers a write until that process's own wait: without the
        // flush, each child got its "go" when the one before had answered, and the
        // sixteen ran one after the other.
        for (auto &c : children)
            c->write("go\n");
        for (auto &c : children)
            c->waitForBytesWritten(10000);
        for (auto &c : children) {
            const QByteArray line = readLine(*c);
            if (!line.startsWith("done "))
                return state.SkipWithError("um processo par falhou");
            rows += line.mid(5).toLongLong();
        }
    }
    for (auto &c : children) {
        c->closeWriteChannel();
        c->waitForFinished(60000);
    }
    state.counters["rows_each"] = double(rows) / double(state.iterations()) / n;
}

void BM_ServerOneClient(benchmark::State &state) { ServerClients(state, 1); }
void BM_ServerManyClients(benchmark::State &state) { ServerClients(state, Clients); }
void BM_PeerOneProcess(benchmark::State &state) { PeerProcesses(state, 1); }
void BM_PeerManyProcesses(benchmark::State &state) { PeerProcesses(state, Clients); }

// After the usual table: the scaling of each side from the medians.
class ScalingReporter : public MedianReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%d clientes, %d workers, %d notas por lista (medianas em ms):\n", Clients, Workers, Invoices);
        const auto line = [this](const char *label, const char *one, const char *many) {
            if (!m_times.count(one) || !m_times.count(many))
                return;
            const double t1 = m_times[one], tn = m_times[many];
            std::printf("  %-28s um %8.1f  %d juntos %8.1f  escala %5.2fx\n", label, t1, Clients, tn,
                        Clients * t1 / tn);
        };
        line("servidor (chamada e carga)", "BM_ServerOneClient", "BM_ServerManyClients");
        line("par (processos no banco)", "BM_PeerOneProcess", "BM_PeerManyProcesses");
    }
};

} // namespace

BENCHMARK(BM_ServerOneClient)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->UseRealTime();
BENCHMARK(BM_ServerManyClients)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->UseRealTime();
BENCHMARK(BM_PeerOneProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->UseRealTime();
BENCHMARK(BM_PeerManyProcesses)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->UseRealTime();

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--peer-child") {
        QCoreApplication app(argc, argv);
        return PeerChild();
    }
    g_userTimeZone = std::getenv("TZ") != nullptr;
    PinLocalTimeZone(); // the clients' own loading pays no zone look-up per date either
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    ScalingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Fixture &f = Shared();
    if (f.server)
        f.server->Stop();
    return 0;
}
