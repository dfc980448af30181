// Batch transmission through the municipal simulator on the embedded Firebird
// database: one batch of 100, 1,000 and 10,000 RPS, and 16 clients transmitting
// disjoint batches at once. The peer, measured in the same run, is the floor of the
// same work: the two status writes of every RPS (claim, then outcome) with no
// municipality between. The ratios are printed at the end.
#include "tests/appserver/GatewayOpsFixture.h"

#include "platform/appserver/gateway/GatewaySimulator.h"
#include "platform/appserver/common/SqlUtil.h"
#include "platform/appserver/common/ThreadConnection.h"
#include "platform/appserver/operations/Transmission.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kClients = 16;
constexpr int kPerClient = 100;

GatewayTestDb *g_db = nullptr;

QString Entry(int n) { return QStringLiteral("%1").arg(n, 10, 10, QChar(u'0')); }

void Require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", what, qPrintable(g_db->Error()));
        std::exit(1);
    }
}

void Populate(int count)
{
    static int made = 0;
    for (; made < count; ++made)
        Require(OpsFixture::AddInvoice(*g_db, Entry(made + 1), "1"), "nota fiscal");
}

// Every invoice pending again and the municipality's records cleared, so each
// iteration issues new NFS-e.
void Reset()
{
    Require(g_db->Run(QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = '1', NRNOTAFISCSE = NULL, "
                                     "CDVERIFNFSE = NULL, CDEMPLOTERPS = NULL, NRSEQLOTERPS = NULL")), "reset");
    Require(g_db->Run(QStringLiteral("DELETE FROM ERROSNF")), "reset");
    Require(g_db->Run(QStringLiteral("DELETE FROM GWNFSE")), "reset");
    Require(g_db->Run(QStringLiteral("DELETE FROM GWSEQUENCIA")), "reset");
}

QList<InvoiceKey> Keys(int first, int count)
{
    QList<InvoiceKey> keys;
    for (int i = first; i < first + count; ++i)
        keys << InvoiceKey{QString::fromLatin1(OpsFixture::Branch), Entry(i + 1)};
    return keys;
}

// Mean wall milliseconds of each line and size, for the ratios printed at the end.
std::map<std::pair<std::string, int>, double> g_ms;

void Remember(const char *line, benchmark::State &state, double ms)
{
    g_ms[{line, int(state.range(0))}] = ms / double(state.iterations());
}

void BM_TransmitRps(benchmark::State &state)
{
    const int batch = int(state.range(0));
    Populate(batch);
    double ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Reset();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        GatewaySimulator gateway(g_db->Connection(), {}, QStringLiteral("bench"));
        const OperationResult r = Transmission(g_db->Db(), gateway, {}).Run(Keys(0, batch), QStringLiteral("BENCH"));
        ms += clock.nsecsElapsed() / 1e6;
        if (!r.ok || !r.message.contains(QStringLiteral("%1 RPS aceita").arg(batch)))
            state.SkipWithError(qPrintable(r.message));
    }
    Remember("transmit", state, ms);
    state.counters["RPS/s"] = benchmark::Counter(double(batch) * state.iterations(), benchmark::Counter::kIsRate);
}

// The peer: the claim and the outcome written for every RPS, nothing else.
void BM_Peer_StatusWritesOnly(benchmark::State &state)
{
    const int batch = int(state.range(0));
    Populate(batch);
    QSqlDatabase db = g_db->Db();
    double ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Reset();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        for (const char *status : {"2", "4"}) {
            Sql::Begin(db);
            Sql::StatementCache cache(db);
            for (const InvoiceKey &k : Keys(0, batch))
                cache.Exec(QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = ? WHERE CDFILIAL = ? "
                                          "AND NRLANCTONF = ?"),
                           {QString::fromLatin1(status), k.branch, k.entry});
            Sql::Commit(db);
        }
        ms += clock.nsecsElapsed() / 1e6;
    }
    Remember("peer", state, ms);
    state.counters["RPS/s"] = benchmark::Counter(double(batch) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_16ClientsDisjointBatches(benchmark::State &state)
{
    Populate(kClients * kPerClient);
    for (auto _ : state) {
        state.PauseTiming();
        Reset();
        state.ResumeTiming();
        std::vector<std::unique_ptr<QThread>> clients;
        std::vector<QString> failures(kClients);
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back(QThread::create([c, &failures] {
                ThreadConnection own(g_db->Connection(), QStringLiteral("benchclient"));
                GatewaySimulator gateway(g_db->Connection(), {}, QStringLiteral("bench"));
                const OperationResult r = Transmission(own.Get(), gateway, {})
                                              .Run(Keys(c * kPerClient, kPerClient), QStringLiteral("C%1").arg(c));
                if (!r.ok || !r.message.contains(QStringLiteral("%1 RPS aceita").arg(kPerClient)))
                    failures[c] = r.message;
            }));
            clients.back()->start();
        }
        for (auto &t : clients)
            t->wait();
        for (const QString &f : failures)
            if (!f.isEmpty()) {
                state.SkipWithError(qPrintable(f));
                break;
            }
    }
    state.counters["RPS/s"] =
        benchmark::Counter(double(kClients * kPerClient) * state.iterations(), benchmark::Counter::kIsRate);
}

// Each size beside its peer, one after the other.
BENCHMARK(BM_TransmitRps)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->Arg(100);
BENCHMARK(BM_Peer_StatusWritesOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->Arg(100);
BENCHMARK(BM_TransmitRps)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->Arg(1000);
BENCHMARK(BM_Peer_StatusWritesOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->Arg(1000);
BENCHMARK(BM_TransmitRps)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->Arg(10000);
BENCHMARK(BM_Peer_StatusWritesOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->Arg(10000);
BENCHMARK(BM_16ClientsDisjointBatches)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    GatewayTestDb db(QStringLiteral("bench"));
    g_db = &db;
    Require(db.Ok(), "banco de dados");
    Require(OpsFixture::Seed(db), "cadastro");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nRPS    transmissão ms   par (só as gravações) ms   razão\n");
    for (int size : {100, 1000, 10000}) {
        const auto t = g_ms.find({"transmit", size});
        const auto p = g_ms.find({"peer", size});
        if (t != g_ms.end() && p != g_ms.end() && p->second > 0)
            std::printf("%-6d %14.1f %26.1f %7.2fx\n", size, t->second, p->second, t->second / p->second);
    }
    return 0;
}
