// Batch transmission through the municipal simulator on the embedded Firebird
// database: one batch of 1,000 RPS, and 16 clients transmitting disjoint batches at
// once. The peer, measured in the same run, is the floor of the same work: the two
// status writes of every RPS (claim, then outcome) with no municipality between.
#include "tests/appserver/GatewayOpsFixture.h"

#include "platform/appserver/gateway/GatewaySimulator.h"
#include "platform/appserver/common/SqlUtil.h"
#include "platform/appserver/common/ThreadConnection.h"
#include "platform/appserver/operations/Transmission.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QThread>

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kBatch = 1000;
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

void BM_Transmit1000Rps(benchmark::State &state)
{
    Populate(kBatch);
    for (auto _ : state) {
        state.PauseTiming();
        Reset();
        state.ResumeTiming();
        GatewaySimulator gateway(g_db->Connection(), {}, QStringLiteral("bench"));
        const OperationResult r = Transmission(g_db->Db(), gateway, {}).Run(Keys(0, kBatch), QStringLiteral("BENCH"));
        if (!r.ok || !r.message.contains(QStringLiteral("%1 RPS aceita").arg(kBatch)))
            state.SkipWithError(qPrintable(r.message));
    }
    state.counters["RPS/s"] = benchmark::Counter(double(kBatch) * state.iterations(), benchmark::Counter::kIsRate);
}

// The peer: the claim and the outcome written for every RPS, nothing else.
void BM_Peer_StatusWritesOnly1000(benchmark::State &state)
{
    Populate(kBatch);
    QSqlDatabase db = g_db->Db();
    for (auto _ : state) {
        state.PauseTiming();
        Reset();
        state.ResumeTiming();
        for (const char *status : {"2", "4"}) {
            Sql::Begin(db);
            Sql::StatementCache cache(db);
            for (const InvoiceKey &k : Keys(0, kBatch))
                cache.Exec(QStringLiteral("UPDATE NOTAFISCAL SET IDTRANSMISRPS = ? WHERE CDFILIAL = ? "
                                          "AND NRLANCTONF = ?"),
                           {QString::fromLatin1(status), k.branch, k.entry});
            Sql::Commit(db);
        }
    }
    state.counters["RPS/s"] = benchmark::Counter(double(kBatch) * state.iterations(), benchmark::Counter::kIsRate);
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

BENCHMARK(BM_Transmit1000Rps)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Peer_StatusWritesOnly1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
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
    return 0;
}
