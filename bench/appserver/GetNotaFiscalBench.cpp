// GetNotaFiscal answering the large fixture's 100,000 invoices, from the call to a
// loaded TClientDataSet, split into query, encoding, transfer and loading, against
// a peer: the same rows fetched straight from the database into plain Qt
// containers (a two-tier client). Then 16 clients asking at once for a month.
//
// Run from a release build: build/release/bin/appserver_bench
// The fixture (generated once into build/release/bench-data) takes a few minutes.
#include "bench/appserver/BenchServer.h"
#include "tests/appserver/AppServerProcess.h"
#include "tests/support/SignIn.h"
#include "tests/appserver/LargeFixture.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/base/LocalTimeZone.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"
#include "platform/framework/core/net/RpcClient.h"
#include "platform/appserver/RemoteDataModule.h"
#include "platform/appserver/ServerSettings.h"
#include "platform/appserver/rdm4113700/ListMethods.h"
#include "platform/appserver/rdm4113700/ListPacket.h"
#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const QString BuildDir = QStringLiteral(NFSE_BENCH_BUILD_DIR);
const QString SourceDir = QStringLiteral(NFSE_BENCH_SOURCE_DIR);
QString DataDir() { return BuildDir + QStringLiteral("/bench-data"); }
QString DatabasePath() { return DataDir() + QStringLiteral("/invoices100k.fdb"); }

bool MakeFixture()
{
    QString error;
    if (large_fixture::Make(BuildDir, SourceDir, DataDir(), 100000, DatabasePath(), error))
        return true;
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return false;
}

VariantArray AllInvoices() { return large_fixture::AllInvoices(); }

VariantArray OneMonth()
{
    VariantArray args = AllInvoices();
    args[8] = Variant(QDateTime(QDate(2026, 11, 1), QTime(0, 0)));
    args[9] = Variant(QDateTime(QDate(2026, 11, 30), QTime(0, 0)));
    return args;
}

// Mean milliseconds of each timing, for the split printed at the end.
struct Split {
    double query = 0, queryEncode = 0, encode = 0, call = 0, load = 0, peer = 0, sixteenWall = 0, sixteenWorst = 0;
    double peakPerRow = 0; // client: peak resident bytes of call and load beyond the packet, per row
    double packetMB = 0;
    qint64 rows = 0, monthRows = 0;
} g_split;

double MeanMs(const QElapsedTimer &clock, benchmark::State &state)
{
    return clock.nsecsElapsed() / 1e6 / double(state.iterations());
}

struct Fixture {
    std::unique_ptr<AppServerProcess> server;
    QSqlDatabase db; // the bench's own connection, for the in-process timings and the peer
    nfse::db::TDatabaseSettings settings; // what it was opened with, as the server's own
    bool ok = false;
};

Fixture &Shared()
{
    static Fixture f = [] {
        Fixture x;
        if (!MakeFixture())
            return x;
        qputenv("NFSE_RUN_DIR", DataDir().toUtf8());
        qputenv("NFSE_BUILD_DIR", BuildDir.toUtf8()); // where AppServerProcess finds the server
        nfse::db::PrepareFirebirdEnvironment(DataDir());
        nfse::db::TDatabaseSettings settings;
        settings.Database = DatabasePath();
        settings.User = QStringLiteral("SYSDBA");
        x.db = nfse::db::OpenDatabase(settings, QStringLiteral("bench"));
        x.settings = settings;
        x.server = std::make_unique<AppServerProcess>(QMap<QString, QString>{
            {QStringLiteral("database/Database"), DatabasePath()}, {QStringLiteral("server/workers"), QStringLiteral("16")},
            {QStringLiteral("server/maxmessagemb"), QStringLiteral("256")}});
        x.server->environment.insert(QStringLiteral("NFSE_RUN_DIR"), DataDir());
        x.ok = StartBenchServer(*x.server);
        return x;
    }();
    return f;
}

// The suites' clerk, signed in on the bench's database once.
QString ClerkSession()
{
    static const QString key = [] {
        nfse_test::EnsureUser(DatabasePath(), nfse_test::ClerkCode(), nfse_test::ClerkPassword());
        return nfse_test::SessionInDatabase(DatabasePath(), nfse_test::ClerkCode());
    }();
    return key;
}

Variant Payload(const Variant &answer)
{
    bool failed = false;
    Variant payload;
    if (!AppServer::Unwrap(answer, failed, payload) || failed)
        throw std::runtime_error(("falha: " + payload.toString()).toStdString());
    return payload;
}

// Runs the invoice list query over every invoice and hands each row, with the
// column count, to `take`; returns the rows read.
template <typename Take>
qint64 FetchInvoices(QSqlDatabase &db, Take &&take)
{
    std::optional<QSqlQuery> q = ExecInvoiceListQuery(db, AllInvoices());
    const int columns = q->record().count();
    qint64 rows = 0;
    while (q->next()) {
        take(*q, columns);
        ++rows;
    }
    return rows;
}

// Times `fetch` (which answers the rows it read) once per iteration over the shared
// data; false (the benchmark skipped) without it. `meanMs` and `rows` are then set.
template <typename Fetch>
bool TimeFetch(benchmark::State &state, double &meanMs, qint64 &rows, Fetch &&fetch)
{
    Fixture &f = Shared();
    if (!f.ok) {
        state.SkipWithError("sem massa de dados ou servidor");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state)
        rows = fetch(f.db);
    meanMs = MeanMs(clock, state);
    state.counters["rows"] = double(rows);
    return true;
}

// Query only: the rows fetched and every value read, nothing encoded.
void BM_Query(benchmark::State &state)
{
    qint64 rows = 0;
    if (!TimeFetch(state, g_split.query, rows, [](QSqlDatabase &db) {
            return FetchInvoices(db, [](const QSqlQuery &q, int columns) {
                for (int c = 0; c < columns; ++c)
                    benchmark::DoNotOptimize(q.value(c));
            });
        }))
        return;
    g_split.rows = rows;
}

// Query and encoding: the method itself, in process, as a worker runs it.
void BM_QueryAndEncode(benchmark::State &state)
{
    Fixture &f = Shared();
    if (!f.ok)
        return state.SkipWithError("sem massa de dados ou servidor");
    // The method reads the list on its own attachment, opened from the server's settings.
    ServerSettings settings;
    settings.database = f.settings;
    qint64 bytes = 0;
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        CallContext ctx;
        ctx.settings = &settings;
        ctx.openDatabase = [&f] { return f.db; };
        QString failure;
        const Variant answer = RemoteDataModule::Find(AppServer::ServerName)
                                   ->Invoke(AppServer::Method::GetNotaFiscal, AllInvoices(), ctx, failure);
        bytes = Payload(answer).toPacket().size();
    }
    g_split.queryEncode = MeanMs(clock, state);
    g_split.packetMB = double(bytes) / (1 << 20);
    state.counters["packet_MB"] = g_split.packetMB;
}

// Encoding alone: the method's own loop over the list query, timing only the packet's
// work (each row's AddInvoice and the final Finish), not the fetching.
void BM_Encode(benchmark::State &state)
{
    Fixture &f = Shared();
    if (!f.ok)
        return state.SkipWithError("sem massa de dados ou servidor");
    double ms = 0, finishMs = 0;
    for (auto _ : state) {
        ListPacket packet(InvoiceListFields());
        std::optional<QSqlQuery> q = ExecInvoiceListQuery(f.db, AllInvoices());
        QElapsedTimer clock;
        qint64 ns = 0;
        while (q->next()) {
            clock.start();
            packet.AddInvoice(*q);
            ns += clock.nsecsElapsed();
        }
        clock.start();
        const Variant packed = packet.Finish();
        finishMs += clock.nsecsElapsed() / 1e6;
        ns += clock.nsecsElapsed();
        benchmark::DoNotOptimize(packed.toPacket().size());
        ms += ns / 1e6;
    }
    g_split.encode = ms / double(state.iterations());
    state.counters["encode_ms"] = g_split.encode;
    state.counters["finish_ms"] = finishMs / double(state.iterations());
}

// Resident kilobytes of this process: the current figure, or the peak since the last
// ResetPeakRss().
qint64 StatusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}
void ResetPeakRss()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5"); // the peak starts again from the current figure
}

// The whole road: call over loopback, server query and encoding, transfer, and
// loading into the screen's invoice list. Also the client's peak memory of it
// beyond the packet it keeps (read from the kernel's peak resident size).
void BM_CallAndLoad(benchmark::State &state)
{
    Fixture &f = Shared();
    if (!f.ok)
        return state.SkipWithError("sem massa de dados ou servidor");
    RpcClient client;
    client.Connect(QStringLiteral("127.0.0.1"), f.server->Port(), BenchClientOptions(ClerkSession()));
    double callMs = 0, loadMs = 0, peakPerRow = 0;
    qint64 rows = 0;
    for (auto _ : state) {
        ResetPeakRss();
        const qint64 beforeKb = StatusKb("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        const Variant payload = Payload(client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal, AllInvoices()));
        callMs += clock.nsecsElapsed() / 1e6;
        clock.restart();
        TClientDataSet cds;
        NotaFiscalRecordSets::DefineNotaFiscal(cds);
        cds.SetData(payload);
        loadMs += clock.nsecsElapsed() / 1e6;
        rows = cds.RecordCount();
        const double beyond = double(StatusKb("VmHWM:") - beforeKb) * 1024 - double(payload.toPacket().size());
        peakPerRow = std::max(peakPerRow, beyond / double(qMax<qint64>(1, rows)));
    }
    g_split.peakPerRow = peakPerRow;
    state.counters["peak_B_per_row"] = peakPerRow;
    state.counters["rows"] = double(rows);
    g_split.call = callMs / double(state.iterations());
    g_split.load = loadMs / double(state.iterations());
    state.counters["call_ms"] = g_split.call;
    state.counters["load_ms"] = g_split.load;
}

// The peer: a two-tier client reading the same rows straight from the database
// into a list of QVariant rows.
void BM_PeerDirectFetch(benchmark::State &state)
{
    qint64 rows = 0;
    TimeFetch(state, g_split.peer, rows, [](QSqlDatabase &db) {
        QList<QVariantList> table;
        FetchInvoices(db, [&table](const QSqlQuery &q, int columns) {
            QVariantList row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c)
                row.append(q.value(c));
            table.append(std::move(row));
        });
        benchmark::DoNotOptimize(table);
        return qint64(table.size());
    });
}

// 16 clients, each on its own thread and connection, asking at once for a month.
void BM_SixteenClients(benchmark::State &state)
{
    Fixture &f = Shared();
    if (!f.ok)
        return state.SkipWithError("sem massa de dados ou servidor");
    const int clients = 16;
    double worstMs = 0;
    qint64 rows = 0;
    QElapsedTimer wall;
    wall.start();
    for (auto _ : state) {
        std::atomic<int> failures{0};
        std::atomic<qint64> rowCount{0};
        std::vector<double> latency(clients, 0.0);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back(QThread::create([&, i] {
                try {
                    RpcClient client;
                    client.Connect(QStringLiteral("127.0.0.1"), f.server->Port(), BenchClientOptions(ClerkSession()));
                    QElapsedTimer clock;
                    clock.start();
                    const Variant payload =
                        Payload(client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal, OneMonth()));
                    TClientDataSet cds;
                    NotaFiscalRecordSets::DefineNotaFiscal(cds);
                    cds.SetData(payload);
                    latency[size_t(i)] = clock.nsecsElapsed() / 1e6;
                    rowCount += cds.RecordCount();
                } catch (...) {
                    ++failures;
                }
            }));
            threads.back()->start();
        }
        for (auto &t : threads)
            t->wait();
        if (failures > 0)
            return state.SkipWithError("uma chamada falhou");
        for (double ms : latency)
            worstMs = std::max(worstMs, ms);
        rows = rowCount / clients;
    }
    g_split.sixteenWall = MeanMs(wall, state);
    g_split.sixteenWorst = worstMs;
    g_split.monthRows = rows;
    state.counters["rows_each"] = double(rows);
    state.counters["worst_ms"] = worstMs;
}

} // namespace

BENCHMARK(BM_Query)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QueryAndEncode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CallAndLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeerDirectFetch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SixteenClients)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    PinLocalTimeZone(); // as the server and the host do at start
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Split &x = g_split;
    const double total = x.call + x.load;
    std::printf("\nGetNotaFiscal, %lld notas, pacote de %.1f MB (médias em ms):\n", (long long)x.rows, x.packetMB);
    // The method reads on the engine's own interface; BM_Query and BM_Encode time the
    // Qt driver's road, so the method's query and packet are one figure here.
    std::printf("  consulta pelo Qt  %8.1f   (a leitura do par, valor a valor)\n", x.query);
    std::printf("  consulta e pacote %8.1f   (o método, como o worker o roda; só o pacote, pelo Qt: %.1f)\n",
                x.queryEncode, x.encode);
    std::printf("  transferência     %8.1f   (chamada %.1f menos consulta e pacote)\n", x.call - x.queryEncode, x.call);
    std::printf("  carga no cds      %8.1f\n", x.load);
    std::printf("  total             %8.1f\n", total);
    std::printf("  pico de memória do cliente além do pacote: %.0f bytes por linha\n", x.peakPerRow);
    std::printf("  par: leitura direta do banco %.1f ms; razão total/par %.2f\n", x.peer, x.peer > 0 ? total / x.peer : 0.0);
    std::printf("16 clientes ao mesmo tempo, %lld notas cada: %.1f ms no total, a mais lenta %.1f ms\n",
                (long long)x.monthRows, x.sixteenWall, x.sixteenWorst);
    Fixture &f = Shared();
    if (f.server)
        f.server->Stop();
    f.db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    return 0;
}
