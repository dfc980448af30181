// The invoice list read on the engine's object interface against the same list read
// through Qt's driver: the packets are the same bytes (texts with blanks and accents,
// NULLs, exact decimals, times with fractions of a millisecond), the cursor reads every
// type the way the driver does, and a failure is a Portuguese error after which the
// thread's next list works again.
#include "tests/appserver/AppServerProcess.h"
#include "tests/appserver/TestDatabase.h"
#include "tests/support/SignIn.h"

#include "contracts/AppServer.h"
#include "contracts/InvoiceList.h"
#include "platform/appserver/CallContext.h"
#include "platform/appserver/common/SqlUtil.h"
#include "platform/appserver/rdm4113700/ListMethods.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/db/FirebirdCursor.h"
#include "platform/framework/core/net/RpcClient.h"

#include <QDir>
#include <QFile>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using nfse::db::FirebirdCursor;

Variant Day(int y, int m, int d) { return Variant(QDateTime(QDate(y, m, d), QTime(0, 0))); }

// Every invoice of the fixture's issuer in December 2026 and January 2027.
VariantArray AllCriteria()
{
    return {Variant(""), Variant("T"), Variant("01"), Variant("9012345601"), Variant("1020304"),
            Variant("1"), Variant(""), Variant("T"), Day(2026, 11, 1), Day(2027, 1, 31), Variant("S"),
            Variant("1_4")};
}

class InvoiceListCursor : public ::testing::Test {
protected:
    // A database of its own (the small fixture and the rows below), so that the
    // other suites' counts are not touched.
    static void SetUpTestSuite()
    {
        fixtureDir = std::make_unique<QTemporaryDir>();
        const QDir small(appserver_test::SmallFixture());
        for (const QString &name : small.entryList({QStringLiteral("*.csv")}))
            ASSERT_TRUE(QFile::copy(small.filePath(name), fixtureDir->filePath(name)));
        QString error;
        database = appserver_test::FixtureDatabase(fixtureDir->path(), error);
        ASSERT_FALSE(database.isEmpty()) << error.toStdString();
        QSqlDatabase db = nfse::db::OpenDatabase(Settings(), QStringLiteral("cursor-fixture"));
        // NRLANCTONF, NRNOTAFISC, DTEMISSAO, VRNOTAFISC, NMRAZSOCCLIE, NRRPS, DTEMISSAORPS,
        // CDVERIFNFSE, DTCOMPETNFSE
        const QVariantList rows[] = {
            // 8767.80 is one of the values the driver reads a unit in the last place off.
            {"X01", "  77 ", QDateTime(QDate(2026, 12, 20), QTime(13, 45, 10, 123)), 8767.80, "Ação Ltda   ",
             QVariant(), QVariant(), QVariant(), QVariant()},
            {"X02", "78", QDateTime(QDate(2026, 12, 21), QTime(0, 0)), -0.07, QString(50, QChar(0x00E7)), "9",
             QDateTime(QDate(2026, 12, 21), QTime(23, 59, 59, 999)), "ÁÉÍ", QDateTime(QDate(2026, 12, 1), QTime(0, 0))},
            {"X03", "79", QDateTime(QDate(2026, 12, 22), QTime(8, 0)), 9999999999999.99, "   ", "", QVariant(),
             "", QVariant()},
            {"X04", "ação", QDateTime(QDate(2026, 12, 23), QTime(8, 0)), 0.10, "", "  10", QVariant(), "Ω",
             QVariant()},
        };
        for (const QVariantList &row : rows)
            Sql::Exec(db,
                      QStringLiteral("INSERT INTO NOTAFISCAL (CDFILIAL, NRLANCTONF, CDEMPRESA, CDFILIEMIT, CDINSCESTA,"
                                     " CDINSCMUNI, CDSERIE, NRNOTAFISC, DTEMISSAO, DTENTRSAID, VRNOTAFISC, CDTIPOOPER,"
                                     " IDENTRSAIDOP, IDTRANSMISRPS, NMRAZSOCCLIE, NRRPS, DTEMISSAORPS, CDVERIFNFSE,"
                                     " DTCOMPETNFSE) VALUES ('0001', ?, '01', '0001', '9012345601', '1020304', '1',"
                                     " ?, ?, ?, ?, '01', 'S', '1', ?, ?, ?, ?, ?)"),
                      {row[0], row[1], row[2], row[2], row[3], row[4], row[5], row[6], row[7], row[8]});
        // A tenth of a millisecond the driver drops, as the cursor must.
        Sql::Exec(db, QStringLiteral("UPDATE NOTAFISCAL SET DTEMISSAONFSE = CAST('2026-12-20 10:11:12.3456' AS"
                                     " TIMESTAMP) WHERE NRLANCTONF = 'X01'"));
        db = QSqlDatabase();
        nfse::db::CloseDatabase(QStringLiteral("cursor-fixture"));
    }
    static void TearDownTestSuite() { nfse::db::ReleaseThreadAttachments(); }

    static nfse::db::TDatabaseSettings Settings()
    {
        nfse::db::TDatabaseSettings settings;
        settings.Database = database;
        settings.User = qEnvironmentVariable("NFSE_DB_USER", QStringLiteral("SYSDBA"));
        settings.Password = qEnvironmentVariable("NFSE_DB_PASSWORD");
        return settings;
    }

    void SetUp() override { qt = nfse::db::OpenDatabase(Settings(), QStringLiteral("cursor-qt")); }
    void TearDown() override
    {
        qt = QSqlDatabase();
        nfse::db::CloseDatabase(QStringLiteral("cursor-qt"));
    }

    static std::unique_ptr<QTemporaryDir> fixtureDir;
    static QString database;
    QSqlDatabase qt;
};

std::unique_ptr<QTemporaryDir> InvoiceListCursor::fixtureDir;
QString InvoiceListCursor::database;

TEST_F(InvoiceListCursor, PacketIsByteForByteThePacketOfTheQtDriver)
{
    const QByteArray expected = InvoiceListPacket(qt, AllCriteria()).toPacket();
    const QByteArray direct = InvoiceListPacket(Settings(), AllCriteria()).toPacket();
    EXPECT_EQ(direct.toHex().toStdString(), expected.toHex().toStdString());

    // Not two empty packets: the edge rows are there, read as the list reads them.
    const DataPacketReader::Content content = DataPacketReader::ReadAll(QByteArrayView(direct));
    ASSERT_GE(content.rows.size(), 8);
    QMap<QString, QList<Variant>> byEntry;
    int entry = -1, name = -1, value = -1, line = -1;
    for (int i = 0; i < content.fields.size(); ++i) {
        const QString field = content.fields[i].Name;
        entry = field == "NRLANCTONF" ? i : entry;
        name = field == "NMRAZSOCCLIE" ? i : name;
        value = field == "VRNOTAFISC" ? i : value;
        line = field == "DTNOTARPS" ? i : line;
    }
    for (const auto &row : content.rows)
        byEntry.insert(row[entry].toString(), row);
    ASSERT_TRUE(byEntry.contains("X01") && byEntry.contains("X03"));
    EXPECT_EQ(byEntry["X01"][name].toString(), QString::fromUtf8("Ação Ltda"));
    EXPECT_EQ(byEntry["X01"][value].toDouble(), 8767.80);
    EXPECT_EQ(byEntry["X03"][value].toDouble(), 9999999999999.99);
    EXPECT_EQ(byEntry["X03"][name].toString(), QString());
    EXPECT_FALSE(byEntry["X03"][name].isNull());
    EXPECT_TRUE(byEntry["X01"][InvoiceList::IndexOf("NRRPS")].isNull());
    EXPECT_EQ(byEntry["X01"][line].toString(),
              QString::fromUtf8("NF 77 Série 1 Saída 20/12/2026 Emissão 20/12/2026 | RPS - Série - Emissão -"));

    // A list the operation types narrow (its own placeholders), and one that selects nothing.
    VariantArray narrowed = AllCriteria();
    narrowed[1] = Variant("'02', 01");
    EXPECT_EQ(InvoiceListPacket(Settings(), narrowed).toPacket(), InvoiceListPacket(qt, narrowed).toPacket());
    narrowed[1] = Variant("''");
    EXPECT_EQ(InvoiceListPacket(Settings(), narrowed).toPacket(), InvoiceListPacket(qt, narrowed).toPacket());
}

TEST_F(InvoiceListCursor, ServerAnswersTheSameBytes)
{
    AppServerProcess server(QMap<QString, QString>{{"database/Database", database}, {"server/workers", "2"}});
    server.environment.insert("NFSE_RUN_DIR", appserver_test::RunDir());
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();
    RpcClient client;
    RpcClient::Options options;
    options.token = AppServerProcess::Token();
    client.Connect(QStringLiteral("127.0.0.1"), server.Port(), options);
    nfse_test::SignInAsClerk(client, database);
    const QByteArray expected = InvoiceListPacket(qt, AllCriteria()).toPacket();
    for (int call = 0; call < 3; ++call) { // the workers' attachments are kept between calls
        bool failed = true;
        Variant payload;
        ASSERT_TRUE(AppServer::Unwrap(client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal,
                                                  AllCriteria()),
                                      failed, payload));
        ASSERT_FALSE(failed) << payload.toString().toStdString();
        EXPECT_EQ(payload.toPacket(), expected);
    }
    EXPECT_EQ(server.Stop(), 0) << server.Output().toStdString();
}

// Each type through a SELECT of literals: what the cursor's typed accessors and Value
// read, against the driver's value (scaled numbers exact, as the server reads them).
TEST_F(InvoiceListCursor, ReadsEachTypeAsTheQtDriverDoes)
{
    const char *const expressions[] = {
        "CAST('ab' AS CHAR(5))",
        "(SELECT NMTIPOOPER FROM TIPOOPER WHERE CDTIPOOPER = '01')",
        "(SELECT CAST(NMTIPOOPER AS CHAR(40)) FROM TIPOOPER WHERE CDTIPOOPER = '01')",
        "CAST('x  ' AS VARCHAR(10))",
        "CAST(NULL AS VARCHAR(3))",
        "CAST(8767.80 AS NUMERIC(15,2))",
        "CAST(-0.07 AS NUMERIC(9,2))",
        "CAST(1.005 AS NUMERIC(4,3))",
        "CAST(12.5 AS DOUBLE PRECISION)",
        "CAST(-32000 AS SMALLINT)",
        "CAST(2000000000 AS INTEGER)",
        "CAST(9000000000000000000 AS BIGINT)",
        "CAST('2026-12-31' AS DATE)",
        "CAST('2026-12-31 23:59:59.9999' AS TIMESTAMP)",
        "CAST('1900-01-01 00:00:00' AS TIMESTAMP)",
        "CAST('13:14:15.678' AS TIME)",
        "TRUE",
    };
    for (const char *expression : expressions) {
        SCOPED_TRACE(expression);
        const QString sql = QStringLiteral("SELECT %1 FROM RDB$DATABASE").arg(QLatin1String(expression));
        QSqlQuery query = Sql::Exec(qt, sql);
        ASSERT_TRUE(query.next()) << query.lastError().text().toStdString();
        const QVariant driver = Sql::ExactDecimal(query.value(0), Sql::DecimalScales(query.record()).value(0));

        FirebirdCursor cursor(nfse::db::ThreadAttachment(Settings()), sql, {});
        ASSERT_TRUE(cursor.Next());
        const QVariant direct = cursor.Value(0);
        EXPECT_EQ(direct.isNull(), driver.isNull());
        if (cursor.KindOf(0) == FirebirdCursor::Kind::Text && !cursor.IsNull(0)) {
            EXPECT_EQ(direct.toString().trimmed(), driver.toString().trimmed());
            EXPECT_FALSE(direct.toString().trimmed().isEmpty());
        } else if (!driver.isNull()) {
            EXPECT_EQ(direct, driver) << direct.toString().toStdString() << " / " << driver.toString().toStdString();
        }
        if (!cursor.IsNull(0) && cursor.KindOf(0) == FirebirdCursor::Kind::Integer)
            EXPECT_EQ(cursor.Number(0), driver.toDouble());
        EXPECT_FALSE(cursor.Next());
    }
}

TEST_F(InvoiceListCursor, ParametersOfEachKindAndNull)
{
    FirebirdCursor cursor(nfse::db::ThreadAttachment(Settings()),
                          QStringLiteral("SELECT CAST(? AS VARCHAR(20)), CAST(? AS TIMESTAMP), CAST(? AS DATE),"
                                         " CAST(? AS BIGINT), CAST(? AS DOUBLE PRECISION), 1 FROM RDB$DATABASE"
                                         " WHERE CAST(? AS VARCHAR(5)) IS NULL AND ? = ''"),
                          {QStringLiteral("São Tomé"), QDateTime(QDate(2026, 2, 28), QTime(7, 8, 9, 10)),
                           QDate(2027, 1, 3), qlonglong(-5), 2.25, QVariant(), QString()});
    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(QString::fromUtf8(cursor.Text(0).toByteArray()), QString::fromUtf8("São Tomé"));
    EXPECT_EQ(cursor.Day(1), QDate(2026, 2, 28));
    EXPECT_EQ(cursor.MsecsOfDay(1), QTime(7, 8, 9, 10).msecsSinceStartOfDay());
    EXPECT_EQ(cursor.Day(2), QDate(2027, 1, 3));
    EXPECT_EQ(cursor.Integer(3), -5);
    EXPECT_EQ(cursor.Number(4), 2.25);
    EXPECT_FALSE(cursor.Next());

    EXPECT_THROW(FirebirdCursor(nfse::db::ThreadAttachment(Settings()),
                                QStringLiteral("SELECT 1 FROM RDB$DATABASE WHERE 1 = ?"), {}),
                 nfse::db::EFirebirdQuery);
}

TEST_F(InvoiceListCursor, FailuresArePortugueseAndTheNextListWorks)
{
    // A statement the engine refuses: its own text inside ours.
    try {
        FirebirdCursor(nfse::db::ThreadAttachment(Settings()), QStringLiteral("SELECT NOSUCHCOLUMN FROM RDB$DATABASE"),
                       {});
        FAIL() << "a bad statement ran";
    } catch (const nfse::db::EFirebirdQuery &error) {
        const QString text = QString::fromUtf8(error.what());
        EXPECT_TRUE(text.startsWith(QString::fromUtf8("Erro ao preparar a consulta:"))) << error.what();
        EXPECT_TRUE(text.contains("NOSUCHCOLUMN")) << error.what();
    }
    const QByteArray expected = InvoiceListPacket(qt, AllCriteria()).toPacket();
    EXPECT_EQ(InvoiceListPacket(Settings(), AllCriteria()).toPacket(), expected);

    // The attachment lost under the thread (an administrator ends it): one failed
    // list, then the thread attaches again.
    qint64 attachmentId = 0;
    {
        FirebirdCursor current(nfse::db::ThreadAttachment(Settings()),
                               QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"), {});
        ASSERT_TRUE(current.Next());
        attachmentId = current.Integer(0);
    }
    Sql::Exec(qt, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"), {attachmentId});
    try {
        InvoiceListPacket(Settings(), AllCriteria());
        FAIL() << "a list on a lost attachment answered";
    } catch (const ERemoteError &error) {
        EXPECT_TRUE(error.message().startsWith(QString::fromUtf8("Erro ao consultar as notas fiscais: "))) << error.what();
    }
    EXPECT_EQ(InvoiceListPacket(Settings(), AllCriteria()).toPacket(), expected);

    // A database that is not there: the connection's own message.
    nfse::db::TDatabaseSettings missing = Settings();
    missing.Database = appserver_test::RunDir() + QStringLiteral("/no-such.fdb");
    if (!nfse::db::TDatabaseSettings(missing).IsEmbedded())
        return;
    EXPECT_THROW(nfse::db::ThreadAttachment(missing), nfse::db::EDatabaseConnect);
}

} // namespace
