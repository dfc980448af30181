// GetNotaFiscal, GetInscrMunicip and GetTipoOper on the real server with the
// embedded database and a fixture made for their criteria: each criterion selects
// exactly its invoices, the packets carry every field the screen defines and load
// into its data sets, and bad values are refused.
#include "tests/appserver/AppServerProcess.h"
#include "tests/support/SignIn.h"
#include "platform/framework/core/session/Session.h"
#include "tests/appserver/TestDatabase.h"

#include "contracts/AppServer.h"
#include "contracts/HostRoutines.h"
#include "contracts/InvoiceList.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/gui/base/Abort.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/net/RpcClient.h"
#include "platform/framework/gui/net/TNetConnection.h"
#include "platform/appserver/rdm4113700/ListMethods.h"
#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"

#include <QSet>
#include <QSqlRecord>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The cast is unchecked, so the presenter installed in this test program must be a
// RecordingPresenter.
RecordingPresenter &Recorder() { return static_cast<RecordingPresenter &>(Presenter()); }

Variant Day(int y, int m, int d) { return Variant(QDateTime(QDate(y, m, d), QTime(0, 0))); }

// One server process and one database serve the whole suite, while each test opens its own
// connection. The expected sets name invoices L01 to L11 of the small fixture, so a change to that
// data must be matched here.
class ListMethods : public ::testing::Test {
protected:
    // The order matters: the server is given the database path, and the clerk's session needs the
    // port of a server already started. The session key goes into HostSession, where the tests'
    // later calls and the parallel clients find it.
    static void SetUpTestSuite()
    {
        QString error;
        const QString db = appserver_test::FixtureDatabase(appserver_test::SmallFixture(), error);
        ASSERT_FALSE(db.isEmpty()) << error.toStdString();
        database = db;
        server = std::make_unique<AppServerProcess>(QMap<QString, QString>{{"database/Database", db}});
        server->environment.insert("NFSE_RUN_DIR", appserver_test::RunDir());
        ASSERT_TRUE(server->Start()) << server->Output().toStdString();
        HostSession().SetSessionKey(nfse_test::ClerkSession(server->Port(), db));
    }
    static void TearDownTestSuite()
    {
        // The server is null when the database could not be made. Otherwise it must still end with
        // exit code 0 after all the tests.
        if (server) {
            EXPECT_EQ(server->Stop(), 0) << server->Output().toStdString();
        }
        server.reset();
    }

    void SetUp() override
    {
        // Stops the test at once when the suite's server never started or an earlier test brought
        // it down.
        ASSERT_TRUE(server && server->Process().state() == QProcess::Running);
        // The recorder outlives a test, so it is emptied for a test to see its own messages alone.
        Recorder().messages.clear();
        net.ServerName = QString::fromLatin1(AppServer::ServerName);
        net.Host = "127.0.0.1";
        net.Port = server->Port();
        net.Token = AppServerProcess::Token();
        net.ThrowException = true;
        net.Open();
    }

    // The answer's payload, read as a packet.
    Variant Payload(const QString &method, const VariantArray &args)
    {
        return CheckResultServ(net.AppServer().Call(method, args), true, 0);
    }
    DataPacketReader::Content Packet(const QString &method, const VariantArray &args)
    {
        return DataPacketReader::ReadAll(Payload(method, args));
    }
    // Returns the text of the server's refusal. It unwraps the answer itself instead of going
    // through CheckResultServ, as Payload does. A call that succeeds gives an empty string, so a
    // search for a word in it yields -1 and the refusal test fails.
    QString Failure(const QString &method, const VariantArray &args)
    {
        bool failed = false;
        Variant payload;
        const Variant answer = net.AppServer().Call(method, args);
        if (!AppServer::Unwrap(answer, failed, payload) || !failed)
            return {};
        return payload.toString();
    }

    // Collects the distinct values of one field, so order and repeated rows do not show. When the
    // field is missing, each row counts as "?", which makes the comparison fail instead of reading
    // a wrong column; with no rows the set is empty either way.
    static QSet<QString> Column(const DataPacketReader::Content &content, const QString &field)
    {
        int index = -1;
        for (int i = 0; i < content.fields.size(); ++i)
            if (content.fields[i].Name == field)
                index = i;
        QSet<QString> values;
        for (const auto &row : content.rows)
            values.insert(index < 0 ? QStringLiteral("?") : row[index].toString());
        return values;
    }

    // The twelve criteria of the list with the ones a case changes.
    static VariantArray Criteria(const QString &branch = "", const QString &types = "T",
                                 const QString &client = "T", const Variant &first = Day(2026, 12, 1),
                                 const Variant &last = Day(2026, 12, 31), const QString &direction = "S",
                                 const QString &status = "1_4")
    {
        // Tests change criteria by position: 0 branch, 1 operation types, 2 company, 3 and 4
        // registrations, 5 series, 6 reserved, 7 client, 8 and 9 first and last day, 10 direction,
        // 11 status.
        return {Variant(branch), Variant(types), Variant("01"), Variant("9012345601"), Variant("1020304"),
                Variant("1"), Variant(""), Variant(client), first, last, Variant(direction), Variant(status)};
    }

    QSet<QString> Invoices(const VariantArray &criteria)
    {
        return Column(Packet(AppServer::Method::GetNotaFiscal, criteria), "NRLANCTONF");
    }

    // Static because the suite's set-up and tear-down run without a test object. The connection is
    // an ordinary member, and GoogleTest makes a new fixture object for each test.
    static std::unique_ptr<AppServerProcess> server;
    static QString database;
    TNetConnection net;
};

std::unique_ptr<AppServerProcess> ListMethods::server;
QString ListMethods::database;

using Set = QSet<QString>;

} // namespace

// Most cases change a single criterion from the defaults, so a wrong set points at that criterion.
TEST_F(ListMethods, EachCriterionOfTheInvoiceList)
{
    struct Case {
        const char *what;
        VariantArray criteria;
        Set expected;
    };
    // Within December L01 falls on the 1st, L04 on the 10th, L02 on the 15th and L03 on the 31st,
    // so a one-day range picks out one invoice. L05 and L06 appear when the range grows by a day
    // at each end. In the last case the range starts at 12:00 on the 1st and ends at 01:00 on the
    // 31st, yet L01 and L03 must stay: whole days count.
    const Case cases[] = {
        {"every branch, type, client, both statuses", Criteria(), {"L01", "L02", "L03", "L04"}},
        {"pending is RPS 1, 2 and 3", Criteria("", "T", "T", Day(2026, 12, 1), Day(2026, 12, 31), "S", "1"),
         {"L01", "L02", "L03"}},
        {"accepted is RPS 4", Criteria("", "T", "T", Day(2026, 12, 1), Day(2026, 12, 31), "S", "_4"), {"L04"}},
        {"one branch", Criteria("0001"), {"L01", "L02", "L04"}},
        {"another branch", Criteria("0003"), {"L03"}},
        {"one type", Criteria("", "'02'"), {"L02"}},
        {"two types", Criteria("", "'01','02'"), {"L01", "L02", "L03", "L04"}},
        {"a type with no invoice", Criteria("", "'99'"), {}},
        {"one client", Criteria("", "T", "12345678909"), {"L02"}},
        {"first day, from midnight", Criteria("", "T", "T", Day(2026, 12, 1), Day(2026, 12, 1)), {"L01"}},
        {"last day, to its end", Criteria("", "T", "T", Day(2026, 12, 31), Day(2026, 12, 31)), {"L03"}},
        {"last day ends at 23:59:59", Criteria("", "T", "T", Day(2026, 12, 15), Day(2026, 12, 15)), {"L02"}},
        {"dates widened at both ends", Criteria("", "T", "T", Day(2026, 11, 30), Day(2027, 1, 1)),
         {"L01", "L02", "L03", "L04", "L05", "L06"}},
        {"first date after the last", Criteria("", "T", "T", Day(2026, 12, 31), Day(2026, 12, 1)), {}},
        {"entry direction", Criteria("", "T", "T", Day(2026, 12, 1), Day(2026, 12, 31), "E"), {"L07"}},
        {"the time of a date does not narrow it",
         Criteria("", "T", "T", Variant(QDateTime(QDate(2026, 12, 1), QTime(12, 0))),
                  Variant(QDateTime(QDate(2026, 12, 31), QTime(1, 0)))),
         {"L01", "L02", "L03", "L04"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Invoices(c.criteria), c.expected) << c.what;
    // The calls must also succeed without showing the user a message.
    EXPECT_TRUE(Recorder().messages.isEmpty());
}

TEST_F(ListMethods, CompanyRegistrationsAndSeriesEachNarrowTheList)
{
    // Starting again from the defaults before each change keeps it to one criterion. L08 to L11
    // are near copies that the default criteria leave out, so a query that dropped one of these
    // conditions would also add an invoice to the default list.
    VariantArray other = Criteria();
    other[2] = Variant("02"); // L09 is company 02 with the same registrations
    EXPECT_EQ(Invoices(other), Set{"L09"});
    other = Criteria();
    other[3] = Variant("9012345602");
    EXPECT_EQ(Invoices(other), Set{"L11"});
    other = Criteria();
    other[4] = Variant("5566778");
    EXPECT_EQ(Invoices(other), Set{"L10"});
    other = Criteria();
    other[5] = Variant("2");
    EXPECT_EQ(Invoices(other), Set{"L08"});
    other = Criteria();
    other[6] = Variant("qualquer coisa"); // reserved: ignored
    EXPECT_EQ(Invoices(other).size(), 4);
}

TEST_F(ListMethods, OperationTypeListCannotChangeTheQuery)
{
    // Each list holds the code 01 in some form, or no code the fixture uses, mixed with SQL text.
    const char *lists[] = {"'01' OR 1=1", "01') OR ('1'='1", "'; DELETE FROM NOTAFISCAL; --", "'01'--",
                           "\"01\" UNION SELECT", ",,,", "'0''1'"};
    // The invoices of type 01. L02 has type 02, so it would turn up if OR 1=1 took effect, or if a
    // list without codes, such as ",,,", were taken to mean every type. An empty result is
    // accepted because some lists name no code at all.
    const Set only01{"L01", "L03", "L04"};
    for (const char *list : lists) {
        const Set got = Invoices(Criteria("", QString::fromUtf8(list)));
        EXPECT_TRUE(got.isEmpty() || got == only01) << list;
    }
    EXPECT_EQ(Invoices(Criteria()).size(), 4); // nothing was deleted
}

TEST_F(ListMethods, InvoicePacketCarriesEveryFieldAndLoadsIntoTheList)
{
    // One payload is read twice: by the packet reader for its field definitions, and by the data
    // set for its values.
    const Variant payload = Payload(AppServer::Method::GetNotaFiscal, Criteria());
    const DataPacketReader::Content content = DataPacketReader::ReadAll(payload);
    TClientDataSet cds;
    NotaFiscalRecordSets::DefineNotaFiscal(cds);
    // Checks names and types in one direction: the packet may hold more than the screen defines.
    // Order and the rest of each definition are compared in the layout test below.
    for (const TField *field : cds.Fields()) {
        bool found = false;
        for (const TFieldDef &def : content.fields)
            found = found || (def.Name == field->FieldName() && def.DataType == field->DataType());
        EXPECT_TRUE(found) << field->FieldName().toStdString();
    }
    cds.SetData(payload);
    ASSERT_EQ(cds.RecordCount(), 4);
    // Besides proving that the row exists, Locate moves the cursor to L04, and the field checks
    // that follow read that row.
    EXPECT_TRUE(cds.Locate("CDFILIAL;NRLANCTONF", Variant::array({Variant("0001"), Variant("L04")}), {}));
    EXPECT_EQ(cds.FieldByName("IDCHECK")->AsString(), "N");
    EXPECT_EQ(cds.FieldByName("NMTIPOOPER")->AsString(), "Prestação de serviço");
    EXPECT_EQ(cds.FieldByName("NRNOTAFISCSE")->AsString(), "77");
    EXPECT_EQ(cds.FieldByName("CDVERIFNFSE")->AsString(), "AB12CD34");
    EXPECT_DOUBLE_EQ(cds.FieldByName("VRNOTAFISC")->AsFloat(), 999999.99);
    EXPECT_EQ(cds.FieldByName("DTEMISSAO")->AsDateTime(), QDateTime(QDate(2026, 12, 10), QTime(8, 0)));
    // A null must come through the packet as null, not as an empty text or zero.
    EXPECT_TRUE(cds.FieldByName("NRSEQLOTERPS")->IsNull());
    EXPECT_EQ(cds.FieldByName("DTNOTARPS")->AsString(),
              "NF 104 Série 1 Saída 10/12/2026 Emissão 10/12/2026 | RPS 4 Série RPS Emissão 10/12/2026");
    // The walk moves the cursor off L04, so it has to come after the checks on that row.
    for (cds.First(); !cds.Eof(); cds.Next())
        EXPECT_EQ(cds.FieldByName("IDCHECK")->AsString(), "N");
}

// The list's layout is written once; the server's SELECT, its packet and the screen's
// record set each take it from there, so a field added, moved or resized in one
// place reaches all three.
TEST_F(ListMethods, QueryPacketAndRecordSetFollowTheOneInvoiceLayout)
{
    const QList<TFieldDef> layout = InvoiceList::FieldDefs();
    // The count is written by hand, so adding or removing a field means changing it here. Without
    // it, the comparisons below could agree on a layout that lost a field.
    ASSERT_EQ(layout.size(), 43);

    TClientDataSet cds;
    NotaFiscalRecordSets::DefineNotaFiscal(cds);
    // List equality also compares order, so a field that merely moved is caught.
    EXPECT_EQ(cds.FieldDefs(), layout);

    EXPECT_EQ(Packet(AppServer::Method::GetNotaFiscal, Criteria()).fields, layout);

    QStringList selected;
    {
        nfse::db::TDatabaseSettings settings;
        settings.Database = database;
        // The login the server under test got: none embedded, the run's on a server.
        settings.User = qEnvironmentVariable("NFSE_DB_USER", QStringLiteral("SYSDBA"));
        settings.Password = qEnvironmentVariable("NFSE_DB_PASSWORD");
        // The query runs in this process on a named connection of its own, which shows the columns
        // of the SELECT before the server turns them into a packet.
        QSqlDatabase db = nfse::db::OpenDatabase(settings, QStringLiteral("layout-query"));
        std::optional<QSqlQuery> query = ExecInvoiceListQuery(db, Criteria());
        ASSERT_TRUE(query.has_value());
        const QSqlRecord record = query->record();
        for (int i = 0; i < record.count(); ++i)
            selected << record.fieldName(i).toUpper();
        // The query is dropped before the connection closes, and the block ends before
        // removeDatabase: Qt wants no query or database object still using a connection when it is
        // removed.
        query.reset();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("layout-query"));
    QStringList described;
    for (const InvoiceList::Field &field : InvoiceList::Fields)
        if (field.source != InvoiceList::Source::Composed)
            described << QString::fromLatin1(field.name);
    EXPECT_EQ(selected, described);
}

TEST_F(ListMethods, BadCriteriaAreRefused)
{
    // Each case spoils one thing in otherwise valid criteria and looks for the words in the
    // message that name it, so a refusal for another reason does not pass.
    VariantArray bad = Criteria();
    bad[10] = Variant("X");
    EXPECT_NE(Failure(AppServer::Method::GetNotaFiscal, bad).indexOf("direção"), -1);
    bad = Criteria();
    // The valid forms are "1", "_4" and "1_4"; a bare "4" is none of them.
    bad[11] = Variant("4");
    EXPECT_NE(Failure(AppServer::Method::GetNotaFiscal, bad).indexOf("situação"), -1);
    bad = Criteria();
    // A date written as text is refused, even though it names a real day.
    bad[8] = Variant("01/12/2026");
    EXPECT_NE(Failure(AppServer::Method::GetNotaFiscal, bad).indexOf("data de saída inicial"), -1);
    bad = Criteria();
    bad[2] = Variant("001");
    EXPECT_NE(Failure(AppServer::Method::GetNotaFiscal, bad).indexOf("empresa"), -1);
    bad = Criteria();
    // Eleven values remain where twelve are expected.
    bad.removeLast();
    EXPECT_NE(Failure(AppServer::Method::GetNotaFiscal, bad).indexOf("espera 12 argumento(s)"), -1);
    EXPECT_NE(Failure(AppServer::Method::GetInscrMunicip, {Variant("01"), Variant(""), Variant("X")}).indexOf("inválido"),
              -1);
    // The direction is sent as the number 1 instead of text, and the message has to name the type
    // received.
    EXPECT_NE(Failure(AppServer::Method::GetTipoOper, {Variant(""), Variant("T"), Variant(1)}).indexOf("recebido Int"),
              -1);
}

TEST_F(ListMethods, MunicipalRegistrationsInBothForms)
{
    TClientDataSet cds;
    // A named registration with S gives exactly one row, with the names of its city, state and
    // country filled in.
    cds.SetData(Payload(AppServer::Method::GetInscrMunicip, {Variant("01"), Variant("1020304"), Variant("S")}));
    ASSERT_EQ(cds.RecordCount(), 1);
    EXPECT_EQ(cds.FieldByName("CDINSCMUNI")->AsString(), "1020304");
    EXPECT_EQ(cds.FieldByName("CDMUNICIBGE")->AsString(), "4113700");
    EXPECT_EQ(cds.FieldByName("NMMUNICIPIO")->AsString(), "Londrina");
    EXPECT_EQ(cds.FieldByName("NMPAIS")->AsString(), "Brasil");
    EXPECT_EQ(cds.FieldByName("NMESTADO")->AsString(), "Paraná");
    EXPECT_EQ(cds.FieldByName("IDAMBTRABNFSE")->AsString(), "2");
    EXPECT_EQ(cds.FieldByName("NMREPRINSMUN")->AsString(), "Márcio Antônio Ribeiro");

    // An empty registration with N gives every registration of company 01, here two.
    EXPECT_EQ(Column(Packet(AppServer::Method::GetInscrMunicip, {Variant("01"), Variant(""), Variant("N")}), "CDINSCMUNI"),
              (Set{"1020304", "5566778"}));
    EXPECT_EQ(Column(Packet(AppServer::Method::GetInscrMunicip, {Variant("01"), Variant("5566778"), Variant("S")}),
                     "CDMUNICIBGE"),
              Set{"4115200"});
    // Another company's registration is not found.
    EXPECT_TRUE(Packet(AppServer::Method::GetInscrMunicip, {Variant("01"), Variant("2030405"), Variant("S")}).rows.isEmpty());
}

TEST_F(ListMethods, OperationTypesOfEachDirection)
{
    // The third argument is the direction: S gives the three exit types, and E further down gives
    // the entry types.
    const DataPacketReader::Content exits = Packet(AppServer::Method::GetTipoOper, {Variant(""), Variant("T"), Variant("S")});
    EXPECT_EQ(Column(exits, "CDTIPOOPER"), (Set{"01", "02", "03"}));
    EXPECT_EQ(Column(exits, "CHAVE"), (Set{"01", "02", "03"}));
    // A set with a single value means every row holds it, so no type arrives already marked.
    EXPECT_EQ(Column(exits, "IDMARCADO"), Set{"N"});
    EXPECT_EQ(Column(Packet(AppServer::Method::GetTipoOper, {Variant(""), Variant("T"), Variant("E")}), "NMTIPOOPER"),
              (Set{"Serviço tomado", "Serviço tomado com retenção"}));
    // Its keys are what the list takes back.
    EXPECT_EQ(Invoices(Criteria("", "'01','03'")), (Set{"L01", "L03", "L04"}));
}

TEST_F(ListMethods, SixteenClientsAtOnceEachGetTheirWholeAnswer)
{
    // Even-numbered clients ask for both statuses and expect 4 rows; odd ones ask for pending and
    // expect 3. An answer delivered to the wrong client would therefore often show as a wrong
    // count.
    const int clients = 16;
    // Both vectors get their full size before a thread starts, and each thread writes only its own
    // element, so no lock is needed. A count left at -1 means that client got no list.
    std::vector<int> rows(clients, -1);
    std::vector<std::string> errors(clients);
    std::vector<std::unique_ptr<QThread>> threads;
    const quint16 port = server->Port();
    for (int i = 0; i < clients; ++i) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference and stays alive until the threads have been waited for.
        threads.emplace_back(QThread::create([&, i] {
            try {
                // Each thread has its own connection instead of sharing the fixture's, but all use
                // the clerk's session key.
                RpcClient client;
                RpcClient::Options options;
                options.token = AppServerProcess::Token();
                options.caller = QStringLiteral("cliente%1@teste").arg(i);
                client.Connect("127.0.0.1", port, options);
                client.SetSession(HostSession().SessionKey());
                // Half ask for pending only, half for both: answers must not cross.
                VariantArray criteria = Criteria();
                if (i % 2)
                    criteria[11] = Variant("1");
                bool failed = false;
                Variant payload;
                if (!AppServer::Unwrap(client.Call(AppServer::ServerName, AppServer::Method::GetNotaFiscal, criteria),
                                       failed, payload) || failed)
                    throw std::runtime_error(payload.toString().toStdString());
                rows[size_t(i)] = int(DataPacketReader::ReadAll(payload).rows.size());
            } catch (const std::exception &error) {
                // An exception that left the thread would end the whole program, so its text is
                // kept and checked later on the main thread.
                errors[size_t(i)] = error.what();
            }
        }));
        threads.back()->start();
    }
    // All threads must finish before the results are read, and before their QThread objects are
    // destroyed: Qt aborts when a running one is deleted.
    for (auto &thread : threads)
        thread->wait();
    for (int i = 0; i < clients; ++i) {
        EXPECT_EQ(errors[size_t(i)], "") << i;
        EXPECT_EQ(rows[size_t(i)], i % 2 ? 3 : 4) << i;
    }
}
