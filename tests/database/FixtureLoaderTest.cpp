// The fixture loader against a real embedded database made from the DDL: exact values,
// and clear errors that name the file, the line and the column with nothing loaded.
#include "tests/database/TestDb.h"

#include "platform/database/FixtureLoader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

class FixtureLoader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = testdb::NewDatabase(QString::fromLatin1(
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name()),
                                   false);
        db = nfse::db::OpenDatabase(testdb::Settings(path), QStringLiteral("fixture"));
    }
    void TearDown() override
    {
        db = QSqlDatabase();
        nfse::db::CloseDatabase(QStringLiteral("fixture"));
    }
    QVariant One(const QString &sql)
    {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        EXPECT_TRUE(q.next()) << sql.toStdString();
        return q.value(0);
    }
    QString Folder(const QString &name)
    {
        return testdb::RunDir() + QStringLiteral("/csv-") + name;
    }

    QString path;
    QSqlDatabase db;
};

TEST_F(FixtureLoader, LoadsEveryTableWithExactValues)
{
    const QMap<QString, int> counts = nfse::dbtools::LoadFixture(db, testdb::FixtureDir());
    EXPECT_EQ(counts.value(QStringLiteral("NOTAFISCAL")), 3);
    EXPECT_EQ(counts.value(QStringLiteral("EMPRESA")), 2);
    EXPECT_EQ(counts.value(QStringLiteral("FILIAL")), 6);

    // Money stays exact: 0.29 is not stored as 0.28.
    EXPECT_EQ(One(QStringLiteral("SELECT CAST(VRNOTAFISC AS VARCHAR(20)) FROM NOTAFISCAL "
                                 "WHERE NRLANCTONF = '0000000001' AND CDFILIAL = '0001'"))
                  .toString(),
              QStringLiteral("0.29"));
    // Quotes, commas and line breaks inside a quoted field; accents; \N as null.
    EXPECT_EQ(One(QStringLiteral("SELECT DSDISCRIMSERV FROM NOTAFISCAL WHERE CDFILIAL = '0001' "
                                 "AND NRLANCTONF = '0000000001'")).toString(),
              QStringLiteral("Consultoria, \"fase 1\""));
    EXPECT_EQ(One(QStringLiteral("SELECT DSDISCRIMSERV FROM NOTAFISCAL WHERE CDFILIAL = '0001' "
                                 "AND NRLANCTONF = '0000000002'")).toString(),
              QStringLiteral("Manutenção\nem duas linhas"));
    EXPECT_TRUE(One(QStringLiteral("SELECT CDCLIENTE FROM NOTAFISCAL WHERE CDFILIAL = '0010'")).isNull());
    EXPECT_EQ(One(QStringLiteral("SELECT NMRAZSOCEMPR FROM EMPRESA WHERE CDEMPRESA = '02'")).toString(),
              QStringLiteral("Araucária Consultoria e Gestão S.A."));
    // An empty field is an empty text, not a null.
    EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM CLIENTE WHERE NRINSJURCLIE = ''")).toInt(), 1);
    // Dates with and without a time.
    EXPECT_EQ(One(QStringLiteral("SELECT DTEMISSAO FROM NOTAFISCAL WHERE CDFILIAL = '0001' AND "
                                 "NRLANCTONF = '0000000001'")).toDateTime(),
              QDateTime(QDate(2026, 12, 1), QTime(10, 15, 30)));
    EXPECT_EQ(One(QStringLiteral("SELECT DTENTRSAID FROM NOTAFISCAL WHERE CDFILIAL = '0001' AND "
                                 "NRLANCTONF = '0000000001'")).toDateTime(),
              QDateTime(QDate(2026, 12, 1), QTime(0, 0)));
}

struct BadCase
{
    const char *Label;
    const char *File;
    const char *Content;
    const char *Expected; // part of the message
};

// Every case also holds a valid EMPRESA.csv, loaded first, to show that nothing stays.
const BadCase kBadCases[] = {
    {"unknown table", "NOTHERE.csv", "A\r\n1\r\n", "NOTHERE.csv: tabela desconhecida \"NOTHERE\""},
    {"unknown column", "PAIS.csv", "CDPAIS,NMPAISX\r\n1058,Brasil\r\n",
     "PAIS.csv, linha 1: coluna desconhecida \"NMPAISX\" na tabela PAIS"},
    {"bad date", "CTRLNUMENF.csv", "CDCTRLNUMENF,DTEMISCTNUNF\r\nC1,2026-01-01\r\nC2,2026-02-30\r\n",
     "CTRLNUMENF.csv, linha 3, coluna DTEMISCTNUNF: data inválida \"2026-02-30\""},
    {"date in another notation", "CTRLNUMENF.csv", "CDCTRLNUMENF,DTEMISCTNUNF\r\nC1,01/02/2026\r\n",
     "CTRLNUMENF.csv, linha 2, coluna DTEMISCTNUNF: data inválida"},
    {"duplicate key in the file", "TIPOOPER.csv",
     "CDTIPOOPER,NMTIPOOPER,IDENTRSAIDOP\r\n01,Um,S\r\n02,Dois,S\r\n01,Outro,E\r\n",
     "TIPOOPER.csv, linha 4, coluna CDTIPOOPER: chave duplicada (CDTIPOOPER = 01), já usada na linha 2"},
    {"text too long", "TIPOOPER.csv", "CDTIPOOPER,NMTIPOOPER,IDENTRSAIDOP\r\n001,Um,S\r\n",
     "TIPOOPER.csv, linha 2, coluna CDTIPOOPER: texto com 3 caracteres, o máximo é 2"},
    {"missing value", "TIPOOPER.csv", "CDTIPOOPER,NMTIPOOPER,IDENTRSAIDOP\r\n01,Um\r\n",
     "TIPOOPER.csv, linha 2: 2 valores, o cabeçalho tem 3 colunas"},
    {"reference to nothing", "ESTADO.csv", "CDPAIS,SGESTADO,NMESTADO\r\n9999,PR,Paraná\r\n",
     "ESTADO.csv, linha 2"},
    {"quote left open", "PAIS.csv", "CDPAIS,NMPAIS\r\n1058,\"Brasil\r\n",
     "PAIS.csv, linha 2: aspas abertas sem fechamento"},
    {"check constraint", "TIPOOPER.csv", "CDTIPOOPER,NMTIPOOPER,IDENTRSAIDOP\r\n01,Um,X\r\n",
     "TIPOOPER.csv, linha 2"},
};

TEST_F(FixtureLoader, BadInputNamesFileLineAndColumnAndLoadsNothing)
{
    for (const BadCase &c : kBadCases) {
        SCOPED_TRACE(c.Label);
        const QString folder = Folder(QString::fromLatin1(c.Label).replace(u' ', u'_'));
        QDir(folder).removeRecursively();
        testdb::WriteFile(folder, QStringLiteral("EMPRESA.csv"),
                          "CDEMPRESA,NMRAZSOCEMPR\r\n01,Empresa Um\r\n");
        testdb::WriteFile(folder, QString::fromLatin1(c.File), QByteArray(c.Content));
        try {
            nfse::dbtools::LoadFixture(db, folder);
            ADD_FAILURE() << "loaded";
        } catch (const nfse::dbtools::EFixtureError &e) {
            EXPECT_NE(std::string(e.what()).find(c.Expected), std::string::npos) << e.what();
        }
        EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM EMPRESA")).toInt(), 0);
    }
}

TEST_F(FixtureLoader, KeyAlreadyInTheDatabaseIsReportedByLine)
{
    nfse::dbtools::LoadFixture(db, testdb::FixtureDir());
    const QString folder = Folder(QStringLiteral("again"));
    testdb::WriteFile(folder, QStringLiteral("TIPOOPER.csv"),
                      "CDTIPOOPER,NMTIPOOPER,IDENTRSAIDOP\r\n09,Novo,S\r\n01,Repetido,S\r\n");
    try {
        nfse::dbtools::LoadFixture(db, folder);
        ADD_FAILURE() << "loaded";
    } catch (const nfse::dbtools::EFixtureError &e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("TIPOOPER.csv, linha 3"), std::string::npos) << what;
        EXPECT_NE(what.find("chave duplicada"), std::string::npos) << what;
    }
    EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM TIPOOPER WHERE CDTIPOOPER = '09'")).toInt(), 0);
}

TEST_F(FixtureLoader, IdentityContinuesAfterLoadedKeys)
{
    nfse::dbtools::LoadFixture(db, testdb::FixtureDir());
    const QString folder = Folder(QStringLiteral("errors"));
    testdb::WriteFile(folder, QStringLiteral("ERROSNF.csv"),
                      "NRSEQERRO,CDFILIAL,NRLANCTONF,IDTIPOERRO,CDERRO\r\n"
                      "7,0010,0000000001,E,E46\r\n");
    nfse::dbtools::LoadFixture(db, folder);
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO ERROSNF (CDFILIAL, NRLANCTONF, IDTIPOERRO, CDERRO) "
                                      "VALUES ('0010', '0000000001', 'A', 'W1') RETURNING NRSEQERRO")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 8);
}

TEST(FixtureFiles, InvoicesFileFillsTheInvoiceTable)
{
    EXPECT_EQ(nfse::dbtools::TableOfFixture(QStringLiteral("INVOICES.csv")), QStringLiteral("NOTAFISCAL"));
    EXPECT_EQ(nfse::dbtools::TableOfFixture(QStringLiteral("tipooper.csv")), QStringLiteral("TIPOOPER"));
}

} // namespace

TEST_F(FixtureLoader, MovesEveryDateAndTimestampByWholeDays)
{
    // The fixture's 2026-12-01 lands on a leap day two years later; times of day stay.
    nfse::dbtools::LoadFixture(db, testdb::FixtureDir(), {QDate(2026, 12, 1), QDate(2028, 2, 29)});
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT DTEMISSAO, DTENTRSAID FROM NOTAFISCAL "
                                      "WHERE CDFILIAL = '0001' AND NRLANCTONF = '0000000001'")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toDateTime(), QDateTime(QDate(2028, 2, 29), QTime(10, 15, 30)));
    EXPECT_EQ(q.value(1).toDateTime(), QDateTime(QDate(2028, 2, 29), QTime(0, 0)));
    // Every row moved alike: 2026-12-03 is two days later, past the leap day.
    EXPECT_EQ(One(QStringLiteral("SELECT MAX(CAST(DTEMISSAO AS DATE)) FROM NOTAFISCAL")).toDate(),
              QDate(2028, 3, 2));
}

TEST_F(FixtureLoader, AColumnOfMonthsStaysOnTheFirstOfTheMonthItMovesInto)
{
    // DTINICIO holds only firsts of months at midnight (as a competence does); DTFIM
    // holds days, one of them a first of a month with a time.
    const QString folder = Folder(QStringLiteral("months"));
    QDir(folder).removeRecursively();
    testdb::WriteFile(folder, QStringLiteral("GWINDISPONIVEL.csv"),
                      "DTINICIO,DTFIM,DSMOTIVO\r\n"
                      "2026-11-01T00:00:00,2026-12-01T08:00:00,a\r\n"
                      "2026-12-01T00:00:00,2026-12-18T23:00:00,b\r\n");
    nfse::dbtools::LoadFixture(db, folder, {QDate(2026, 12, 18), QDate(2028, 2, 29)});
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT DTINICIO, DTFIM FROM GWINDISPONIVEL ORDER BY DSMOTIVO")));
    ASSERT_TRUE(q.next());
    // 2026-11-01 + 438 days = 2028-01-13: January's first; the day column moves whole.
    EXPECT_EQ(q.value(0).toDateTime(), QDateTime(QDate(2028, 1, 1), QTime(0, 0)));
    EXPECT_EQ(q.value(1).toDateTime(), QDateTime(QDate(2028, 2, 12), QTime(8, 0)));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toDateTime(), QDateTime(QDate(2028, 2, 1), QTime(0, 0)));
    EXPECT_EQ(q.value(1).toDateTime(), QDateTime(QDate(2028, 2, 29), QTime(23, 0)));
}

// The small fixture with its three invoices re-dated around a Friday reference day, and
// the holidays that matter below: Christmas and New Year (national) and Carnival 2028
// (Londrina's).
TEST_F(FixtureLoader, UnsentRpsKeepTheirAgeInBusinessDaysWhenDatesMove)
{
    const QString folder = Folder(QStringLiteral("deadlines"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (const QString &name : QDir(testdb::FixtureDir()).entryList({QStringLiteral("*.csv")}, QDir::Files))
        QFile::copy(testdb::FixtureDir() + QLatin1Char('/') + name, folder + QLatin1Char('/') + name);
    QFile invoices(folder + QStringLiteral("/INVOICES.csv"));
    ASSERT_TRUE(invoices.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(invoices.readAll());
    invoices.close();
    // 0001/1 pending, issued on Sunday 13: Friday 18 is its fifth business day, its last.
    // 0010/1 rejected, issued on Monday 7: nine business days old, late.
    // 0001/2 sent: its dates move by whole days whatever its age.
    text.replace(QStringLiteral("2026-12-01T10:15:30,2026-12-01"), QStringLiteral("2026-12-13T10:15:30,2026-12-13"));
    text.replace(QStringLiteral("2026-12-03T09:00:00,2026-12-03"), QStringLiteral("2026-12-07T09:00:00,2026-12-07"));
    text.replace(QStringLiteral("2026-12-02T08:00:00,2026-12-02"), QStringLiteral("2026-12-13T08:00:00,2026-12-13"));
    QFile::remove(invoices.fileName());
    testdb::WriteFile(folder, QStringLiteral("INVOICES.csv"), text.toUtf8());
    testdb::WriteFile(folder, QStringLiteral("FERIADO.csv"),
                      "NRSEQFERIADO,IDABRANGENCIA,SGESTADO,CDMUNICIBGE,DTFERIADO,IDANUAL,NRANOINICIO,DSFERIADO\r\n"
                      "1,N,\\N,\\N,2000-01-01,S,\\N,Confraternização Universal\r\n"
                      "2,N,\\N,\\N,2000-12-25,S,\\N,Natal\r\n"
                      "3,M,\\N,4113700,2028-02-28,N,\\N,Carnaval\r\n"
                      "4,M,\\N,4113700,2028-02-29,N,\\N,Carnaval\r\n");

    struct TCase
    {
        QDate To;
        QDate LastDay;  // 0001/1: still on its last business day (the next one on a day off)
        QDate Late;     // 0010/1: nine business days old
    };
    const TCase cases[] = {
        // After New Year (a Friday off) and Christmas.
        {{2027, 1, 5}, {2026, 12, 28}, {2026, 12, 21}},
        // A Saturday: the last day is Monday, the next business day.
        {{2027, 7, 31}, {2027, 7, 26}, {2027, 7, 20}},
        // Carnival Tuesday: the next business day is Ash Wednesday.
        {{2028, 2, 29}, {2028, 2, 21}, {2028, 2, 15}},
        // The reference day itself: nothing moves.
        {{2026, 12, 18}, {2026, 12, 13}, {2026, 12, 7}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.To.toString(Qt::ISODate).toStdString());
        TearDown();
        SetUp();
        nfse::dbtools::LoadFixture(db, folder, {QDate(2026, 12, 18), c.To});
        const auto dates = [&](const char *filial, const char *lancamento) {
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT DTEMISSAO, DTENTRSAID FROM NOTAFISCAL WHERE CDFILIAL = '%1' "
                                              "AND NRLANCTONF = '%2'")
                                   .arg(QLatin1String(filial), QLatin1String(lancamento))));
            EXPECT_TRUE(q.next());
            return std::pair(q.value(0).toDateTime(), q.value(1).toDate());
        };
        const auto pending = dates("0001", "0000000001");
        EXPECT_EQ(pending.first, QDateTime(c.LastDay, QTime(10, 15, 30)));
        EXPECT_EQ(pending.second, c.LastDay);
        EXPECT_EQ(dates("0010", "0000000001").first, QDateTime(c.Late, QTime(9, 0)));
        const qint64 whole = QDate(2026, 12, 18).daysTo(c.To);
        EXPECT_EQ(dates("0001", "0000000002").first, QDateTime(QDate(2026, 12, 13).addDays(whole), QTime(8, 0)));
    }
}
