// The invoice list of the transmission screen at 100,000 rows: loading its packet,
// the batch filter, ticking every pending row with controls suspended, Locate on the
// row key (ignoring case as the screen does, exactly, and the first search after a
// change) and writing the filtered packet. Each line runs beside the same work on an
// in-memory SQLite table (same packet, same reader, same writer, the list's index),
// and the ratios are printed at the end.
#include "bench/MedianReporter.h"
#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataPacket.h"

#include <QCoreApplication>
#include <QHash>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <msgpack.hpp>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int Rows = 100000;
const char BatchFilter[] = "(IDCHECK = 'S' AND (IDTRANSMISRPS = '1' OR IDTRANSMISRPS = '3'))";

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A list as the server would send it: realistic widths, a fixed seed, rows not in
// index order, a quarter of them ticked.
const QByteArray &InvoicePacket()
{
    static const QByteArray bytes = [] {
        TClientDataSet defs;
        NotaFiscalRecordSets::DefineNotaFiscal(defs);
        const QList<TFieldDef> fields = defs.FieldDefs();
        std::mt19937 random(4113700);
        auto pick = [&](int n) { return int(random() % uint32_t(n)); };
        const char *names[] = {"Comércio de Peças Londrina Ltda", "Transportes Norte do Paraná S.A.",
                               "João da Silva Serviços ME", "Clínica São Lucas", "Construtora Araucária Ltda"};
        const QDateTime base(QDate(2026, 1, 1), QTime(8, 0));
        DataPacketWriter writer(fields);
        QList<Variant> row;
        for (int i = 0; i < Rows; ++i) {
            const QString nr = QString::number(100000 + (i * 7919) % Rows);
            const QString branch = QStringLiteral("%1").arg(1 + pick(8), 4, 10, QLatin1Char('0'));
            const QDateTime when = base.addSecs(qint64(i) * 300);
            row.clear();
            for (const TFieldDef &f : fields) {
                const QString &n = f.Name;
                if (n == "IDCHECK") row << (pick(4) == 0 ? "S" : "N");
                else if (n == "IDTRANSMISRPS") row << QString::number(1 + pick(4));
                else if (n == "IDEMAILNFE") row << (pick(2) ? "E" : "P");
                else if (n == "CDEMPRESA") row << "01";
                else if (n == "CDINSCESTA") row << QStringLiteral("90%1").arg(pick(3), 8, 10, QLatin1Char('0'));
                else if (n == "CDINSCMUNI") row << QStringLiteral("41137%1").arg(pick(3), 5, 10, QLatin1Char('0'));
                else if (n == "CDSERIE" || n == "CDSERIERPSSERIE" || n == "CDSERIERPSNOTA") row << (pick(2) ? "A" : "U");
                else if (n == "NRNOTAFISCSE" || n == "NRRPS" || n == "NRNOTAFISC") row << nr;
                else if (n == "NRLANCTONF") row << QString::number(i + 1);
                else if (n == "CDFILIAL" || n == "CDFILIEMIT" || n == "CDFILIRECE") row << branch;
                else if (n == "NRINSJURNF") row << QStringLiteral("%1").arg(qint64(10000000000000LL) + i, 14, 10, QLatin1Char('0'));
                else if (n == "IDTPIJURNF") row << (pick(3) ? "J" : "F");
                else if (n == "NMRAZSOCCLIE") row << QString::fromUtf8(names[pick(5)]);
                else if (n == "NMTIPOOPER") row << "Prestação de serviço";
                else if (n == "DTNOTARPS") row << QStringLiteral("NF %1 de %2 - RPS %1 série A - Comércio de Peças").arg(nr, when.toString("dd/MM/yyyy"));
                else if (n == "CDVERIFNFSE") row << QStringLiteral("%1").arg(i * 2654435761u % 0xFFFFFFFFu, 8, 16, QLatin1Char('0')).toUpper();
                else if (n == "VRNOTAFISC") row << double(pick(1000000)) / 100.0;
                else if (f.DataType == ftDateTime) row << when;
                else if (n == "CDCLIENTE" || n == "CDFORNECED") row << QString::number(pick(50000));
                else if (f.Size == 1) row << "N";
                else row << QString::number(pick(100));
            }
            writer.AddRow(row);
        }
        return writer.Bytes();
    }();
    return bytes;
}

// ---------------------------------------------------------------------------
// The data set side

struct DataSetList {
    TClientDataSet cds;
    DataSetList()
    {
        cds.setObjectName("cdsNotaFiscal");
        NotaFiscalRecordSets::DefineNotaFiscal(cds);
        cds.SetData(Variant::packet(InvoicePacket()));
    }
};

void Load_DataSet(benchmark::State &state)
{
    const Variant packet = Variant::packet(InvoicePacket());
    size_t extra = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto *cds = new TClientDataSet;
        NotaFiscalRecordSets::DefineNotaFiscal(*cds);
        const size_t before = heapInUse();
        state.ResumeTiming();
        cds->SetData(packet);
        benchmark::DoNotOptimize(cds->RecordCount());
        state.PauseTiming();
        extra = heapInUse() - before;
        delete cds;
        state.ResumeTiming();
    }
    state.counters["bytes_per_row"] = double(extra) / Rows;
    state.counters["packet_bytes_per_row"] = double(InvoicePacket().size()) / Rows;
}

void Filter_DataSet(benchmark::State &state)
{
    DataSetList list;
    int passed = 0;
    for (auto _ : state) {
        list.cds.SetFilter(BatchFilter);
        list.cds.SetFiltered(true);
        passed = list.cds.RecordCount();
        state.PauseTiming();
        list.cds.SetFiltered(false);
        state.ResumeTiming();
    }
    state.counters["rows"] = passed;
}

void TickPending_DataSet(benchmark::State &state)
{
    DataSetList list;
    TClientDataSet &cds = list.cds;
    TField *check = cds.FieldByName("IDCHECK");
    TField *status = cds.FieldByName("IDTRANSMISRPS");
    for (auto _ : state) {
        cds.DisableControls();
        cds.First();
        while (!cds.Eof()) {
            if (status->AsString().startsWith(QLatin1Char('1'))) {
                cds.Edit();
                check->SetAsString(check->AsString() == QLatin1String("N") ? "S" : "N");
                cds.Post();
            }
            cds.Next();
        }
        cds.EnableControls();
    }
}

std::vector<std::pair<QString, QString>> locateKeys()
{
    // Twenty keys spread over the list, the last near its end.
    DataSetList list;
    std::vector<std::pair<QString, QString>> keys;
    for (int i = 1; i <= 20; ++i) {
        list.cds.SetRecNo(i * (Rows / 20));
        keys.emplace_back(list.cds.FieldByName("CDFILIAL")->AsString(), list.cds.FieldByName("NRLANCTONF")->AsString());
    }
    return keys;
}

// Twenty searches on the row key per iteration, as the screen calls them (ignoring
// case) and exactly; the data set's own index is built at the second search, before
// the timing. LocateFirst is the first search after a change (a tick posted before
// each iteration): the scan the index is not built for.
void LocateRound(benchmark::State &state, TLocateOptions options)
{
    DataSetList list;
    const auto keys = locateKeys();
    for (int i = 0; i < 2; ++i)
        list.cds.Locate("CDFILIAL;NRLANCTONF", Variant::array({keys[0].first, keys[0].second}), options);
    for (auto _ : state) {
        for (const auto &[branch, entry] : keys)
            if (!list.cds.Locate("CDFILIAL;NRLANCTONF", Variant::array({branch, entry}), options))
                state.SkipWithError("not found");
    }
}

void Locate_DataSet(benchmark::State &state) { LocateRound(state, loCaseInsensitive); }
void LocateExact_DataSet(benchmark::State &state) { LocateRound(state, 0); }

void LocateFirst_DataSet(benchmark::State &state)
{
    DataSetList list;
    const auto keys = locateKeys();
    TField *check = list.cds.FieldByName("IDCHECK");
    size_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        list.cds.First();
        list.cds.Edit();
        check->SetAsString(check->AsString() == QLatin1String("N") ? "S" : "N");
        list.cds.Post();
        state.ResumeTiming();
        const auto &[branch, entry] = keys[k++ % keys.size()];
        if (!list.cds.Locate("CDFILIAL;NRLANCTONF", Variant::array({branch, entry}), loCaseInsensitive))
            state.SkipWithError("not found");
    }
    // The second search after a change builds the index: its time as a counter.
    list.cds.First();
    list.cds.Edit();
    check->SetAsString(check->AsString() == QLatin1String("N") ? "S" : "N");
    list.cds.Post();
    list.cds.Locate("CDFILIAL;NRLANCTONF", Variant::array({keys[0].first, keys[0].second}), loCaseInsensitive);
    const auto start = std::chrono::steady_clock::now();
    list.cds.Locate("CDFILIAL;NRLANCTONF", Variant::array({keys[1].first, keys[1].second}), loCaseInsensitive);
    state.counters["build_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void WriteFiltered_DataSet(benchmark::State &state)
{
    DataSetList list;
    list.cds.SetFilter(BatchFilter);
    list.cds.SetFiltered(true);
    qsizetype size = 0;
    for (auto _ : state)
        size = list.cds.Data().toPacket().size();
    state.counters["packet_bytes"] = double(size);
}

// ---------------------------------------------------------------------------
// The SQLite side: one table of the same 43 columns, dates as integer milliseconds.

void check(int rc, sqlite3 *db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

struct SqliteList {
    sqlite3 *db = nullptr;
    QList<TFieldDef> fields;

    SqliteList()
    {
        check(sqlite3_open(":memory:", &db), db);
        TClientDataSet defs;
        NotaFiscalRecordSets::DefineNotaFiscal(defs);
        fields = defs.FieldDefs();
        std::string ddl = "CREATE TABLE NF (";
        for (int i = 0; i < fields.size(); ++i)
            ddl += (i ? ", " : "") + fields[i].Name.toStdString()
                   + (fields[i].DataType == ftString ? " TEXT" : fields[i].DataType == ftFloat ? " REAL" : " INTEGER");
        ddl += ")";
        exec(ddl);
        exec("CREATE INDEX IndexReOrder ON NF (CDEMPRESA, CDINSCESTA, CDINSCMUNI, CDSERIE, NRNOTAFISCSE)");
    }
    ~SqliteList() { sqlite3_close(db); }

    void exec(const std::string &sql) { check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db); }

    void load(const QByteArray &bytes)
    {
        struct Sink : DataPacketSink {
            SqliteList *list;
            sqlite3_stmt *insert = nullptr;
            int columns = 0;
            void Fields(const QList<TFieldDef> &f, int) override
            {
                columns = int(f.size());
                std::string sql = "INSERT INTO NF VALUES (";
                for (int i = 0; i < columns; ++i)
                    sql += i ? ",?" : "?";
                sql += ")";
                check(sqlite3_prepare_v2(list->db, sql.c_str(), -1, &insert, nullptr), list->db);
            }
            void Cell(int, int field, const PacketCell &cell) override
            {
                const int at = field + 1;
                switch (cell.kind) {
                case PacketCell::Null: sqlite3_bind_null(insert, at); break;
                case PacketCell::String: sqlite3_bind_text(insert, at, cell.text.data(), int(cell.text.size()), SQLITE_STATIC); break;
                case PacketCell::Float: sqlite3_bind_double(insert, at, cell.number); break;
                case PacketCell::Boolean: sqlite3_bind_int(insert, at, cell.flag); break;
                default: sqlite3_bind_int64(insert, at, cell.integer); break;
                }
                if (at == columns) {
                    check(sqlite3_step(insert), list->db);
                    sqlite3_reset(insert);
                }
            }
        } sink;
        sink.list = this;
        exec("BEGIN");
        DataPacketReader::Read(QByteArrayView(bytes), sink);
        sqlite3_finalize(sink.insert);
        exec("COMMIT");
    }
};

struct LoadedSqlite : SqliteList {
    LoadedSqlite() { load(InvoicePacket()); }
};

const char IndexOrder[] = " ORDER BY CDEMPRESA, CDINSCESTA, CDINSCMUNI, CDSERIE, NRNOTAFISCSE";

void Load_SQLite(benchmark::State &state)
{
    size_t extra = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto *list = new SqliteList;
        const size_t before = heapInUse();
        state.ResumeTiming();
        list->load(InvoicePacket());
        state.PauseTiming();
        extra = heapInUse() - before;
        delete list;
        state.ResumeTiming();
    }
    state.counters["bytes_per_row"] = double(extra) / Rows;
}

void Filter_SQLite(benchmark::State &state)
{
    LoadedSqlite list;
    const std::string sql = std::string("SELECT rowid FROM NF WHERE ") + BatchFilter + IndexOrder;
    std::vector<sqlite3_int64> view;
    for (auto _ : state) {
        sqlite3_stmt *stmt = nullptr;
        check(sqlite3_prepare_v2(list.db, sql.c_str(), -1, &stmt, nullptr), list.db);
        view.clear();
        while (sqlite3_step(stmt) == SQLITE_ROW)
            view.push_back(sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
    }
    state.counters["rows"] = double(view.size());
}

void TickPending_SQLite(benchmark::State &state)
{
    LoadedSqlite list;
    for (auto _ : state)
        list.exec("UPDATE NF SET IDCHECK = CASE WHEN IDCHECK = 'N' THEN 'S' ELSE 'N' END "
                  "WHERE substr(IDTRANSMISRPS, 1, 1) = '1'");
}

// The peer gets what a user would give it for these searches: an index on the key
// (case-folded for the search ignoring case, SQLite's NOCASE folding only ASCII), the
// first match in the list's order, the reads in one transaction. Building the index is
// not timed; its cost is the counter index_ms.
struct KeyedSqlite : LoadedSqlite {
    double indexMs = 0;
    explicit KeyedSqlite(bool ignoreCase)
    {
        const auto start = std::chrono::steady_clock::now();
        exec(ignoreCase ? "CREATE INDEX NFKEY ON NF (CDFILIAL COLLATE NOCASE, NRLANCTONF COLLATE NOCASE)"
                        : "CREATE INDEX NFKEY ON NF (CDFILIAL, NRLANCTONF)");
        indexMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
};

sqlite3_stmt *prepareLocate(sqlite3 *db, bool ignoreCase)
{
    const std::string sql = std::string("SELECT rowid FROM NF WHERE ") +
                            (ignoreCase ? "CDFILIAL = ?1 COLLATE NOCASE AND NRLANCTONF = ?2 COLLATE NOCASE"
                                        : "CDFILIAL = ?1 AND NRLANCTONF = ?2") +
                            IndexOrder + " LIMIT 1";
    sqlite3_stmt *stmt = nullptr;
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), db);
    return stmt;
}

bool locateSqlite(sqlite3_stmt *stmt, const QString &branch, const QString &entry)
{
    const QByteArray b = branch.toUtf8(), e = entry.toUtf8();
    sqlite3_bind_text(stmt, 1, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, e.constData(), int(e.size()), SQLITE_TRANSIENT);
    const bool found = sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_reset(stmt);
    return found;
}

void LocateRoundSqlite(benchmark::State &state, bool ignoreCase)
{
    KeyedSqlite list(ignoreCase);
    const auto keys = locateKeys();
    sqlite3_stmt *stmt = prepareLocate(list.db, ignoreCase);
    list.exec("BEGIN");
    for (auto _ : state) {
        for (const auto &[branch, entry] : keys)
            if (!locateSqlite(stmt, branch, entry))
                state.SkipWithError("not found");
    }
    list.exec("COMMIT");
    sqlite3_finalize(stmt);
    state.counters["index_ms"] = list.indexMs;
}

void Locate_SQLite(benchmark::State &state) { LocateRoundSqlite(state, true); }
void LocateExact_SQLite(benchmark::State &state) { LocateRoundSqlite(state, false); }

void LocateFirst_SQLite(benchmark::State &state)
{
    KeyedSqlite list(true);
    const auto keys = locateKeys();
    sqlite3_stmt *stmt = prepareLocate(list.db, true);
    size_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        list.exec("UPDATE NF SET IDCHECK = CASE WHEN IDCHECK = 'N' THEN 'S' ELSE 'N' END WHERE rowid = 1");
        state.ResumeTiming();
        const auto &[branch, entry] = keys[k++ % keys.size()];
        if (!locateSqlite(stmt, branch, entry))
            state.SkipWithError("not found");
    }
    sqlite3_finalize(stmt);
}

void WriteFiltered_SQLite(benchmark::State &state)
{
    LoadedSqlite list;
    const std::string sql = std::string("SELECT * FROM NF WHERE ") + BatchFilter + IndexOrder;
    qsizetype size = 0;
    for (auto _ : state) {
        sqlite3_stmt *stmt = nullptr;
        check(sqlite3_prepare_v2(list.db, sql.c_str(), -1, &stmt, nullptr), list.db);
        DataPacketWriter writer(list.fields);
        const int columns = int(list.fields.size());
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            writer.BeginRow();
            for (int c = 0; c < columns; ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                    writer.WriteNull();
                    continue;
                }
                switch (list.fields[c].DataType) {
                case ftString:
                    writer.WriteString(QByteArrayView(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)),
                                                      sqlite3_column_bytes(stmt, c)));
                    break;
                case ftFloat: writer.WriteFloat(sqlite3_column_double(stmt, c)); break;
                case ftDateTime: writer.WriteDateTime(sqlite3_column_int64(stmt, c)); break;
                case ftBoolean: writer.WriteBoolean(sqlite3_column_int(stmt, c) != 0); break;
                default: writer.WriteInteger(sqlite3_column_int64(stmt, c)); break;
                }
            }
        }
        sqlite3_finalize(stmt);
        size = writer.Bytes().size();
    }
    state.counters["packet_bytes"] = double(size);
}

// ---------------------------------------------------------------------------
// Reading the packet alone, nothing stored: the data set's own pull reader against
// msgpack-cxx's event parser (msgpack::parse with a visitor), the library's fastest
// way in, given only the checks it cannot skip: the layout's shape (rows of as many
// cells as fields, no container in a cell), every text's UTF-8 and every
// extension's type and size. It checks less than the pull reader does (no field
// definitions, no cell type against its field, no timestamp range), so it is the
// least such a reader on the library would cost.

class CountingSink : public DataPacketSink {
public:
    qint64 cells = 0;
    void Fields(const QList<TFieldDef> &, int) override {}
    void Cell(int, int, const PacketCell &cell) override { cells += cell.kind; }
};

void ReadPacket_PullReader(benchmark::State &state)
{
    const QByteArray &bytes = InvoicePacket();
    for (auto _ : state) {
        CountingSink sink;
        DataPacketReader::Read(QByteArrayView(bytes), sink);
        benchmark::DoNotOptimize(sink.cells);
    }
}

struct CheckingVisitor : msgpack::null_visitor {
    int depth = 0;
    uint32_t fieldCount = 0;
    bool inRows = false;
    qint64 cells = 0;
    bool start_array(uint32_t n)
    {
        ++depth;
        if (depth == 3 && inRows && n != fieldCount)
            throw std::runtime_error("linha com largura errada");
        if (depth == 2 && fieldCount == 0)
            fieldCount = n; // the field definitions' array comes first at this depth
        else if (depth == 2)
            inRows = true;
        if (depth > 3 && inRows)
            throw std::runtime_error("lista numa célula");
        return true;
    }
    bool end_array()
    {
        --depth;
        return true;
    }
    bool start_map(uint32_t) { throw std::runtime_error("mapa inesperado"); }
    bool visit_str(const char *v, uint32_t size)
    {
        if (!DataPacketFormat::IsValidUtf8(QByteArrayView(v, size)))
            throw std::runtime_error("UTF-8 inválido");
        ++cells;
        return true;
    }
    bool visit_ext(const char *v, uint32_t size)
    {
        if (size < 1 || static_cast<signed char>(v[0]) != -1 || (size != 5 && size != 9 && size != 13))
            throw std::runtime_error("extensão desconhecida");
        ++cells;
        return true;
    }
    bool visit_bin(const char *, uint32_t) { throw std::runtime_error("binário inesperado"); }
    void parse_error(size_t, size_t) { throw std::runtime_error("formato inválido"); }
    void insufficient_bytes(size_t, size_t) { throw std::runtime_error("truncado"); }
};

void ReadPacket_Msgpack(benchmark::State &state)
{
    const QByteArray &bytes = InvoicePacket();
    for (auto _ : state) {
        CheckingVisitor visitor;
        std::size_t offset = 0;
        if (!msgpack::parse(bytes.constData(), size_t(bytes.size()), offset, visitor) ||
            offset != size_t(bytes.size()))
            state.SkipWithError("pacote não lido");
        benchmark::DoNotOptimize(visitor.cells);
    }
}

// The same packet into a msgpack object tree (msgpack::unpack, the library's usual
// way), for scale.
void ReadPacket_MsgpackObjects(benchmark::State &state)
{
    const QByteArray &bytes = InvoicePacket();
    for (auto _ : state) {
        msgpack::object_handle handle = msgpack::unpack(bytes.constData(), size_t(bytes.size()));
        benchmark::DoNotOptimize(handle.get().type);
    }
}

// Prints, after the usual table, how many times faster the data set was per line.
class RatioReporter : public MedianReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-14s %14s %14s %10s\n", "work", "data set", "SQLite", "ratio");
        for (const char *work : {"Load", "Filter", "TickPending", "Locate", "LocateExact", "LocateFirst", "WriteFiltered"}) {
            const auto ours = m_times.find(std::string(work) + "_DataSet");
            const auto peer = m_times.find(std::string(work) + "_SQLite");
            if (ours == m_times.end() || peer == m_times.end())
                continue;
            std::printf("%-14s %14.3f %14.3f %9.3fx\n", work, ours->second, peer->second, peer->second / ours->second);
        }
        std::printf("(times in the benchmarks' units; ratio = SQLite time / data set time, above 1 is ahead)\n");
        const auto pull = m_times.find("ReadPacket_PullReader");
        const auto library = m_times.find("ReadPacket_Msgpack");
        if (pull != m_times.end() && library != m_times.end())
            std::printf("packet read alone: pull reader %.3f, msgpack-cxx visitor %.3f (%.2fx)\n", pull->second,
                        library->second, library->second / pull->second);
    }
};

} // namespace

BENCHMARK(ReadPacket_PullReader)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadPacket_Msgpack)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadPacket_MsgpackObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(Load_DataSet)->Unit(benchmark::kMillisecond);
BENCHMARK(Load_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(Filter_DataSet)->Unit(benchmark::kMillisecond);
BENCHMARK(Filter_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(TickPending_DataSet)->Unit(benchmark::kMillisecond);
BENCHMARK(TickPending_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(Locate_DataSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(Locate_SQLite)->Unit(benchmark::kMicrosecond);
BENCHMARK(LocateExact_DataSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(LocateExact_SQLite)->Unit(benchmark::kMicrosecond);
BENCHMARK(LocateFirst_DataSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(LocateFirst_SQLite)->Unit(benchmark::kMicrosecond);
BENCHMARK(WriteFiltered_DataSet)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteFiltered_SQLite)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
