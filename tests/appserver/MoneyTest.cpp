// Money read to the cent: invoice totals stored as NUMERIC(15,2) reach the list's
// double field as the nearest double of the decimal value (not one unit in the last
// place off, as a multiplication of the scaled integer by 0.01 gives), from the
// database through the real server and its packet to the grid's text and the packet
// the screen sends back; and a double written to such a column keeps its cents.
#include "tests/appserver/AppServerProcess.h"
#include "tests/support/SignIn.h"
#include "platform/framework/core/session/Session.h"
#include "tests/support/DbBackend.h"
#include "tests/appserver/TestDatabase.h"

#include "contracts/AppServer.h"
#include "contracts/HostRoutines.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/gui/net/TNetConnection.h"
#include "platform/appserver/common/ServerDatabase.h"
#include "platform/appserver/ServerSettings.h"
#include "platform/appserver/common/SqlUtil.h"
#include "platform/framework/core/db/Database.h"
#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"

#include <QFile>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct MoneyCase {
    const char *entry;   // NRLANCTONF of a fixture invoice inside the list's criteria
    const char *decimal; // the stored value, as SQL writes it
    double value;        // the nearest double to it
    const char *shown;   // the grid's text ("###,##0.00")
};

// Each of these comes out one unit in the last place off with scaled * 0.01.
const MoneyCase kCases[] = {
    {"L01", "8767.80", 8767.80, "8.767,80"},
    {"L02", "15055.55", 15055.55, "15.055,55"},
    {"L03", "0.10", 0.10, "0,10"},
    {"L04", "0.29", 0.29, "0,29"},
    {"L05", "1234567890123.45", 1234567890123.45, "1.234.567.890.123,45"},
};

Variant Day(int y, int m, int d) { return Variant(QDateTime(QDate(y, m, d), QTime(0, 0))); }

class Money : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QString error;
        const QString fixture = appserver_test::FixtureDatabase(appserver_test::SmallFixture(), error);
        ASSERT_FALSE(fixture.isEmpty()) << error.toStdString();
        dir = std::make_unique<QTemporaryDir>();
        path = dir->filePath(QStringLiteral("money.fdb"));
        // The fixture's file (on the server tier its name is host/port:file).
        ASSERT_TRUE(QFile::copy(nfse_test::OnFirebirdServer() ? fixture.section(u':', 1) : fixture, path));
        qputenv("NFSE_RUN_DIR", appserver_test::RunDir().toUtf8());
        settings.database = nfse_test::DatabaseSettingsFor(path);
        path = settings.database.Database;
        {
            QSqlDatabase db = OpenServerDatabase(settings, QStringLiteral("money-setup"));
            for (const MoneyCase &c : kCases)
                Sql::Exec(db, QStringLiteral("UPDATE NOTAFISCAL SET VRNOTAFISC = %1 WHERE NRLANCTONF = ?")
                                  .arg(QLatin1String(c.decimal)),
                          {QString::fromLatin1(c.entry)});
        }
        nfse::db::CloseDatabase(QStringLiteral("money-setup"));
    }
    static void TearDownTestSuite()
    {
        nfse::db::CloseDatabase(QStringLiteral("money-write"));
        dir.reset();
    }

    static std::unique_ptr<QTemporaryDir> dir;
    static QString path;
    static ServerSettings settings;
};

std::unique_ptr<QTemporaryDir> Money::dir;
QString Money::path;
ServerSettings Money::settings;

} // namespace

TEST_F(Money, TotalsReachTheGridAndTheReturnedPacketExactly)
{
    AppServerProcess server({{"database/Database", path}});
    server.environment.insert("NFSE_RUN_DIR", appserver_test::RunDir());
    ASSERT_TRUE(server.Start()) << server.Output().toStdString();

    TNetConnection net;
    net.ServerName = QString::fromLatin1(AppServer::ServerName);
    net.Host = "127.0.0.1";
    net.Port = server.Port();
    net.Token = AppServerProcess::Token();
    HostSession().SetSessionKey(nfse_test::ClerkSession(server.Port(), path));
    net.ThrowException = true;
    net.Open();
    const VariantArray criteria = {Variant(""),        Variant("T"),          Variant("01"), Variant("9012345601"),
                                   Variant("1020304"), Variant("1"),          Variant(""),   Variant("T"),
                                   Day(2026, 11, 1),   Day(2026, 12, 31),     Variant("S"),  Variant("1_4")};
    const Variant payload = CheckResultServ(net.AppServer().Call(AppServer::Method::GetNotaFiscal, criteria), true, 0);

    TClientDataSet cds;
    NotaFiscalRecordSets::DefineNotaFiscal(cds);
    cds.SetData(payload);
    for (const MoneyCase &c : kCases) {
        SCOPED_TRACE(c.decimal);
        ASSERT_TRUE(cds.Locate("NRLANCTONF", Variant(c.entry), {}));
        const TField *field = cds.FieldByName("VRNOTAFISC");
        EXPECT_EQ(field->AsFloat(), c.value); // exact, not within a few units in the last place
        EXPECT_EQ(field->DisplayText(), QString::fromUtf8(c.shown));
    }

    // What the screen hands back (the transmission's and the e-mail's packet).
    const DataPacketReader::Content back = DataPacketReader::ReadAll(cds.Data());
    int valueAt = -1, entryAt = -1;
    for (int i = 0; i < back.fields.size(); ++i) {
        if (back.fields[i].Name == "VRNOTAFISC")
            valueAt = i;
        if (back.fields[i].Name == "NRLANCTONF")
            entryAt = i;
    }
    ASSERT_GE(valueAt, 0);
    ASSERT_GE(entryAt, 0);
    int seen = 0;
    for (const auto &row : back.rows)
        for (const MoneyCase &c : kCases)
            if (row[entryAt].toString() == QLatin1String(c.entry)) {
                EXPECT_EQ(row[valueAt].toDouble(), c.value) << c.decimal;
                ++seen;
            }
    EXPECT_EQ(seen, int(std::size(kCases)));
    EXPECT_EQ(server.Stop(), 0);
}

// The server's reads through the shared helper give the same doubles, and a double
// bound to a NUMERIC(15,2) column is stored as its value rounded to the cent.
TEST_F(Money, SharedHelperReadsAndTheDriverWritesCents)
{
    QSqlDatabase db = OpenServerDatabase(settings, QStringLiteral("money-write"));
    for (const MoneyCase &c : kCases) {
        SCOPED_TRACE(c.decimal);
        Sql::Exec(db, QStringLiteral("UPDATE NOTAFISCAL SET VRNOTAFISC = ? WHERE NRLANCTONF = 'L06'"), {c.value});
        QSqlQuery q = Sql::Exec(db, QStringLiteral("SELECT CAST(VRNOTAFISC AS VARCHAR(24)), VRNOTAFISC FROM NOTAFISCAL "
                                                   "WHERE NRLANCTONF = 'L06'"));
        ASSERT_TRUE(Sql::Next(q));
        EXPECT_EQ(q.value(0).toString(), QLatin1String(c.decimal));
        EXPECT_EQ(Sql::Value(q, 1).toDouble(), c.value) << q.record().field(1).precision();
        EXPECT_EQ(Sql::Value(q, 0), q.value(0)); // text stays text
    }
    // A value with more decimals than the column keeps goes to the nearest cent, never
    // cut short.
    const struct {
        double value;
        const char *stored;
    } rounding[] = {{19.999, "20.00"}, {0.006, "0.01"}, {-0.006, "-0.01"}, {0.004, "0.00"}, {8767.7951, "8767.80"}};
    for (const auto &r : rounding) {
        Sql::Exec(db, QStringLiteral("UPDATE NOTAFISCAL SET VRNOTAFISC = ? WHERE NRLANCTONF = 'L06'"), {r.value});
        QSqlQuery q = Sql::Exec(db, QStringLiteral("SELECT CAST(VRNOTAFISC AS VARCHAR(24)) FROM NOTAFISCAL "
                                                   "WHERE NRLANCTONF = 'L06'"));
        ASSERT_TRUE(Sql::Next(q));
        EXPECT_EQ(q.value(0).toString(), QLatin1String(r.stored)) << r.value;
    }
}
