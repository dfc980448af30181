// The client data set: navigation, index order, filter and Locate semantics,
// editing, packets in and out, and the suspension of data-aware controls.
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/data/DataSource.h"
#include "tests/dataset/Printers.h"

#include <QDateTime>
#include <QObject>

#include <gtest/gtest.h>

namespace {

// Fields of a small invoice list: code, number (text), tick, status, value, date.
void defineFields(TClientDataSet &cds)
{
    cds.AddStringField("CDFILIAL", 4);
    cds.AddStringField("NRNOTA", 15);
    cds.AddStringField("IDCHECK", 1);
    cds.AddStringField("IDSTATUS", 1);
    cds.AddFloatField("VALOR")->SetDisplayFormat("###,##0.00");
    cds.AddDateTimeField("DATA");
}

QList<TFieldDef> packetFields()
{
    return {{"CDFILIAL", ftString, 4}, {"NRNOTA", ftString, 15}, {"IDCHECK", ftString, 1},
            {"IDSTATUS", ftString, 1}, {"VALOR", ftFloat, 0}, {"DATA", ftDateTime, 0}};
}

Variant packet(const QList<QList<Variant>> &rows, const QList<TFieldDef> &fields = packetFields())
{
    DataPacketWriter writer(fields);
    for (const auto &row : rows)
        writer.AddRow(row);
    return writer.ToVariant();
}

const QDateTime Jan5(QDate(2026, 1, 5), QTime(0, 0));

// Rows deliberately out of order; "10" and "9" test the text order.
Variant samplePacket()
{
    return packet({
        {"0001", "9", "N", "1", 1234.5, Jan5},
        {"0001", "10", "N", "3", 10.0, Jan5},
        {"0002", "1", "S", "2", 0.5, Jan5},
        {"0001", "2", "N", Variant::null(), 99.0, Jan5},
        {"0002", "0", "X", "1", Variant::null(), Variant::null()},
    });
}

QStringList column(TDataSet &ds, const QString &field)
{
    QStringList values;
    ds.First();
    while (!ds.Eof()) {
        values << (ds.FieldByName(field)->IsNull() ? QStringLiteral("<null>") : ds.FieldByName(field)->AsString());
        ds.Next();
    }
    ds.First();
    return values;
}

struct Loaded : ::testing::Test {
    TClientDataSet cds;
    void SetUp() override
    {
        cds.setObjectName("cdsTeste");
        defineFields(cds);
        cds.SetData(samplePacket());
    }
};

// Counts what the data-aware controls are told.
struct CountingLink : TDataLink {
    int changed = 0, scrolled = 0, record = 0, state = 0;
    void DataSetChanged() override { ++changed; }
    void DataSetScrolled() override { ++scrolled; }
    void RecordChanged(TField *) override { ++record; }
    void StateChanged() override { ++state; }
};

} // namespace

TEST_F(Loaded, NavigationEofBofAndRecNo)
{
    EXPECT_EQ(cds.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(cds.RecordCount(), 5);
    EXPECT_EQ(cds.RecNo(), 1);
    EXPECT_TRUE(cds.Bof());
    EXPECT_FALSE(cds.Eof());
    cds.Next();
    EXPECT_EQ(cds.RecNo(), 2);
    EXPECT_FALSE(cds.Bof());
    cds.Last();
    EXPECT_TRUE(cds.Eof());
    cds.Next(); // beyond the end: stays on the last row
    EXPECT_EQ(cds.RecNo(), 5);
    EXPECT_TRUE(cds.Eof());
    cds.Prior();
    EXPECT_EQ(cds.RecNo(), 4);
    EXPECT_FALSE(cds.Eof());
    EXPECT_EQ(cds.MoveBy(-10), -3);
    EXPECT_TRUE(cds.Bof());
    cds.SetRecNo(3);
    EXPECT_EQ(cds.RecNo(), 3);

    TClientDataSet empty;
    defineFields(empty);
    empty.CreateDataSet();
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(empty.Eof() && empty.Bof());
    EXPECT_EQ(empty.RecNo(), 0);
    empty.Next();
    EXPECT_EQ(empty.FieldByName("NRNOTA")->AsString(), "");
}

TEST_F(Loaded, FieldByNameIgnoresCaseAndNamesAMissingField)
{
    EXPECT_EQ(cds.FieldByName("nrnota"), cds.FieldByName("NRNOTA"));
    EXPECT_EQ(cds.FindField("NAOEXISTE"), nullptr);
    try {
        cds.FieldByName("NAOEXISTE");
        FAIL();
    } catch (const EDatabaseError &e) {
        EXPECT_STREQ(e.what(), "Campo 'NAOEXISTE' não encontrado.");
    }
}

TEST_F(Loaded, IndexOrdersAsTextOnSeveralFieldsNullsFirstTiesInLoadOrder)
{
    cds.SetIndexFieldNames("CDFILIAL;NRNOTA");
    EXPECT_EQ(column(cds, "NRNOTA"), QStringList({"10", "2", "9", "0", "1"}));
    cds.SetIndexFieldNames("IDSTATUS");
    // Null first; the two "1" rows keep the order they came in.
    EXPECT_EQ(column(cds, "NRNOTA"), QStringList({"2", "9", "0", "1", "10"}));
    EXPECT_THROW(cds.SetIndexFieldNames("IDSTATUS;NADA"), EDatabaseError);
    EXPECT_EQ(cds.IndexFieldNames(), "IDSTATUS");

    // Numbers order by value, negatives included; a moved or new row lands where a
    // full sort would put it.
    cds.SetIndexFieldNames("VALOR");
    EXPECT_EQ(column(cds, "NRNOTA"), QStringList({"0", "1", "10", "2", "9"}));
    cds.Locate("NRNOTA", "9");
    cds.Edit();
    cds.FieldByName("VALOR")->SetAsFloat(-5);
    cds.Post();
    cds.Append();
    cds.FieldByName("NRNOTA")->SetAsString("50");
    cds.FieldByName("VALOR")->SetAsFloat(50);
    cds.Post();
    const QStringList placed = column(cds, "NRNOTA");
    EXPECT_EQ(placed, QStringList({"0", "9", "1", "10", "50", "2"}));
    cds.SetIndexFieldNames("");
    cds.SetIndexFieldNames("VALOR");
    EXPECT_EQ(column(cds, "NRNOTA"), placed);

    cds.AddIndex("PorNota", "NRNOTA");
    cds.SetIndexName("PorNota");
    EXPECT_EQ(column(cds, "NRNOTA"), QStringList({"0", "1", "10", "2", "50", "9"}));
    EXPECT_THROW(cds.SetIndexName("Outro"), EDatabaseError);
}

TEST_F(Loaded, EditPostCancelAndStates)
{
    cds.SetIndexFieldNames("NRNOTA");
    cds.First(); // "0", ticked "X"
    TField *check = cds.FieldByName("IDCHECK");
    EXPECT_THROW(check->SetAsString("S"), EDatabaseError); // browse state
    cds.Edit();
    EXPECT_EQ(cds.State(), TDataSetState::dsEdit);
    check->SetAsString("S");
    EXPECT_EQ(check->AsString(), "S");
    cds.Cancel();
    EXPECT_EQ(check->AsString(), "X");
    cds.Edit();
    check->SetAsString("S");
    cds.Post();
    EXPECT_EQ(cds.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(check->AsString(), "S");

    // Changing an index field moves the row to its place and keeps it current.
    cds.Edit();
    cds.FieldByName("NRNOTA")->SetAsString("95");
    cds.Post();
    EXPECT_EQ(cds.FieldByName("NRNOTA")->AsString(), "95");
    EXPECT_EQ(cds.RecNo(), 5);
    EXPECT_EQ(column(cds, "NRNOTA"), QStringList({"1", "10", "2", "9", "95"}));

    // Moving posts a pending edit; a bad value changes nothing.
    cds.Edit();
    check->SetAsString("N");
    cds.Next();
    cds.Prior();
    EXPECT_EQ(check->AsString(), "N");
    cds.Edit();
    EXPECT_THROW(cds.FieldByName("VALOR")->SetAsString("abc"), EDatabaseError);
    EXPECT_EQ(ConvertToFieldType(ftInteger, "12", "N"), Variant(qint64(12)));
    EXPECT_THROW(ConvertToFieldType(ftInteger, "2,5", "N"), EDatabaseError); // never rounded
    EXPECT_THROW(ConvertToFieldType(ftInteger, 2.5, "N"), EDatabaseError);
    cds.Cancel();

    cds.Append();
    EXPECT_EQ(cds.State(), TDataSetState::dsInsert);
    cds.FieldByName("NRNOTA")->SetAsString("3");
    cds.FieldByName("VALOR")->SetAsFloat(7.25);
    cds.Post();
    EXPECT_EQ(cds.RecordCount(), 6);
    EXPECT_EQ(cds.RecNo(), 4);
    EXPECT_TRUE(cds.FieldByName("CDFILIAL")->IsNull());

    cds.FieldByName("CDFILIAL")->SetRequired(true);
    cds.Edit();
    cds.FieldByName("CDFILIAL")->Clear();
    EXPECT_THROW(cds.Post(), EDatabaseError);
    cds.Cancel();
    cds.Delete();
    EXPECT_EQ(cds.RecordCount(), 5);
}

TEST_F(Loaded, ReadingConvertsRawValues)
{
    cds.SetIndexFieldNames("NRNOTA");
    cds.Locate("NRNOTA", "9");
    EXPECT_EQ(cds.FieldByName("VALOR")->AsString(), "1234,5");
    EXPECT_EQ(cds.FieldByName("VALOR")->DisplayText(), "1.234,50");
    EXPECT_DOUBLE_EQ(cds.FieldByName("VALOR")->AsFloat(), 1234.5);
    EXPECT_EQ(cds.FieldByName("DATA")->AsDateTime(), Jan5);
    EXPECT_EQ(cds.FieldByName("DATA")->DisplayText(), "05/01/2026");
    EXPECT_EQ(cds.FieldByName("NRNOTA")->AsInteger(), 9);
    cds.Locate("NRNOTA", "0");
    EXPECT_EQ(cds.FieldByName("VALOR")->AsString(), "");
    EXPECT_EQ(cds.FieldByName("VALOR")->DisplayText(), "");
    EXPECT_FALSE(cds.FieldByName("DATA")->AsDateTime().isValid());
    EXPECT_THROW(cds.FieldByName("IDCHECK")->AsFloat(), EDatabaseError);
}

TEST(FieldFormats, NumbersAndDatesInBrazilianForm)
{
    const struct {
        const char *format;
        double value;
        const char *text;
    } numbers[] = {
        {"###,##0.00", 1234.5, "1.234,50"},
        {"###,##0.00", 0.5, "0,50"},
        {"###,##0.00", -1234567.891, "-1.234.567,89"},
        {"###,##0.00", 0, "0,00"},
        {"0.00", 1234.5, "1234,50"},
        {"#,##0", 1234.5, "1.235"},
        {"0.##", 2.5, "2,5"},
        {"0.##", 2, "2"},
        {"R$ #,##0.00", 10, "R$ 10,00"},
        {"", 1234.5, "1234,5"},
    };
    for (const auto &n : numbers)
        EXPECT_EQ(FormatFloatBR(n.format, n.value), QString::fromUtf8(n.text)) << n.format << " " << n.value;

    const QDateTime moment(QDate(2026, 2, 3), QTime(4, 5, 6));
    EXPECT_EQ(FormatDateTimeBR("dd/mm/yyyy", moment), "03/02/2026");
    EXPECT_EQ(FormatDateTimeBR("dd/mm/yyyy hh:nn:ss", moment), "03/02/2026 04:05:06");
    EXPECT_EQ(FormatDateTimeBR("hh:mm", moment), "04:05");
    EXPECT_EQ(Variant(moment).toString(), "03/02/2026 04:05:06");
}

TEST_F(Loaded, FilterSemantics)
{
    cds.SetIndexFieldNames("NRNOTA");
    const struct {
        const char *expression;
        QStringList notas;
    } cases[] = {
        {"IDCHECK = 'S'", {"1"}},
        {"IDCHECK = 's'", {}},                      // case-sensitive
        {"IDCHECK <> 'N'", {"0", "1"}},
        {"IDSTATUS = '1' OR IDSTATUS = '3'", {"0", "10", "9"}},
        {"(IDCHECK = 'N' AND (IDSTATUS = '1' OR IDSTATUS = '3'))", {"10", "9"}},
        {"NOT IDSTATUS = '1'", {"1", "10", "2"}},  // the null status passes NOT =
        {"IDSTATUS <> '1'", {"1", "10", "2"}},
        {"IDSTATUS = ''", {}},                      // a null equals no literal
        {"idstatus = '2' and cdfilial = '0002'", {"1"}},
        {"VALOR > 50", {"2", "9"}},
        {"NRNOTA = '1'", {"1"}},                    // exact, not a prefix
        {"'S' = IDCHECK", {"1"}},
    };
    for (const auto &c : cases) {
        cds.SetFiltered(false);
        cds.SetFilter(c.expression);
        cds.SetFiltered(true);
        EXPECT_EQ(column(cds, "NRNOTA"), c.notas) << c.expression;
        EXPECT_EQ(cds.RecordCount(), c.notas.size()) << c.expression;
    }
    cds.SetFiltered(false);
    EXPECT_EQ(cds.RecordCount(), 5);
}

TEST_F(Loaded, BadFilterIsAClearErrorAndChangesNothing)
{
    cds.SetFilter("IDCHECK = 'S'");
    cds.SetFiltered(true);
    const char *bad[] = {
        "IDCHECK = 'S",        "IDCHECK == 'S'", "IDCHECK 'S'",    "(IDCHECK = 'S'",
        "IDCHECK = 'S' AND",   "IDCHECK LIKE 'S'", "NADA = 'S'",   "IDCHECK = S",
        "IDCHECK = 1",         "VALOR = 'abc'",  "IDCHECK = 'S' ; DROP", "",
    };
    for (const char *expression : bad) {
        if (!*expression)
            continue; // empty means no filter, not an error
        try {
            cds.SetFilter(expression);
            ADD_FAILURE() << "aceitou: " << expression;
        } catch (const EDatabaseError &e) {
            const std::string text = e.what();
            EXPECT_TRUE(text.find("Expressão de filtro inválida") != std::string::npos
                        || text.find("não encontrado") != std::string::npos)
                << expression << ": " << text;
        }
        EXPECT_EQ(cds.Filter(), "IDCHECK = 'S'");
        EXPECT_EQ(cds.RecordCount(), 1);
    }
    // Switching on a bad stored expression fails and leaves filtering off.
    cds.SetFiltered(false);
    cds.SetFilter("IDCHECK = ");
    EXPECT_THROW(cds.SetFiltered(true), EDatabaseError);
    EXPECT_FALSE(cds.Filtered());
    EXPECT_EQ(cds.RecordCount(), 5);
    // Deep nesting is refused, not a stack overflow.
    cds.SetFilter("IDCHECK = 'S'");
    cds.SetFiltered(true);
    EXPECT_THROW(cds.SetFilter(QString(5000, '(') + "IDCHECK = 'S'" + QString(5000, ')')), EDatabaseError);
}

TEST_F(Loaded, LocateOnSeveralFieldsWithOptions)
{
    cds.SetIndexFieldNames("NRNOTA");
    int scrolls = 0;
    cds.AfterScroll = [&](TDataSet *) { ++scrolls; };
    EXPECT_TRUE(cds.Locate("CDFILIAL;NRNOTA", Variant::array({"0001", "10"})));
    EXPECT_EQ(cds.FieldByName("IDSTATUS")->AsString(), "3");
    EXPECT_EQ(scrolls, 1);
    const int here = cds.RecNo();
    EXPECT_FALSE(cds.Locate("CDFILIAL;NRNOTA", Variant::array({"0002", "10"})));
    EXPECT_EQ(cds.RecNo(), here); // not found: stays

    EXPECT_FALSE(cds.Locate("IDCHECK", "x"));
    EXPECT_TRUE(cds.Locate("IDCHECK", "x", loCaseInsensitive));
    EXPECT_EQ(cds.FieldByName("NRNOTA")->AsString(), "0");
    EXPECT_FALSE(cds.Locate("NRNOTA", "1", 0) && cds.FieldByName("NRNOTA")->AsString() != "1");
    EXPECT_TRUE(cds.Locate("cdfilial", "000", loPartialKey));
    EXPECT_EQ(cds.RecNo(), 1);
    EXPECT_TRUE(cds.Locate("IDSTATUS", Variant::null()));
    EXPECT_EQ(cds.FieldByName("NRNOTA")->AsString(), "2");
    EXPECT_TRUE(cds.Locate("VALOR", 0.5));
    EXPECT_EQ(cds.FieldByName("NRNOTA")->AsString(), "1");

    EXPECT_THROW(cds.Locate("CDFILIAL;NRNOTA", "0001"), EDatabaseError);
    EXPECT_THROW(cds.Locate("NADA", "1"), EDatabaseError);

    // Locate sees only the rows that pass the filter.
    cds.SetFilter("IDCHECK = 'S'");
    cds.SetFiltered(true);
    EXPECT_FALSE(cds.Locate("NRNOTA", "9"));
}

TEST_F(Loaded, NewPacketReplacesEveryRowAndTick)
{
    // A pending edit goes with the old rows; a refused packet keeps it.
    cds.Edit();
    cds.FieldByName("IDCHECK")->SetAsString("S");
    EXPECT_THROW(cds.SetData(Variant::packet(QByteArray("junk"))), EDatabaseError);
    EXPECT_EQ(cds.State(), TDataSetState::dsEdit);
    EXPECT_EQ(cds.FieldByName("IDCHECK")->AsString(), "S");
    cds.Cancel();

    cds.Edit();
    cds.FieldByName("IDCHECK")->SetAsString("S");
    cds.Post();
    cds.Last();
    cds.SetData(packet({{"0003", "77", "N", "1", 1.0, Jan5}}));
    EXPECT_EQ(cds.RecordCount(), 1);
    EXPECT_EQ(cds.RecNo(), 1);
    EXPECT_EQ(column(cds, "IDCHECK"), QStringList({"N"}));
    EXPECT_EQ(cds.State(), TDataSetState::dsBrowse);
    cds.SetData(Variant::null());
    EXPECT_TRUE(cds.IsEmpty());
    EXPECT_TRUE(cds.Active());
}

TEST_F(Loaded, PacketWithoutAFieldOrWithAnotherTypeFailsAndKeepsTheRows)
{
    cds.SetIndexFieldNames("NRNOTA");
    cds.Locate("NRNOTA", "2");
    const int recNo = cds.RecNo();
    QList<TFieldDef> missing = packetFields();
    missing.removeAt(3); // IDSTATUS
    QList<TFieldDef> otherType = packetFields();
    otherType[4].DataType = ftString; // VALOR as text
    const struct {
        Variant packet;
        const char *message;
    } cases[] = {
        {packet({{"1", "2", "N", 1.0, Jan5}}, missing), "O pacote de dados não tem o campo 'IDSTATUS'."},
        {packet({{"1", "2", "N", "1", "x", Jan5}}, otherType), "'VALOR'"},
        {Variant::packet(QByteArray("\x94\xa3", 2)), "acote de dados"},
        {Variant("texto"), "não é um pacote de dados"},
    };
    for (const auto &c : cases) {
        try {
            cds.SetData(c.packet);
            ADD_FAILURE() << c.message;
        } catch (const EDatabaseError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(cds.RecordCount(), 5);
        EXPECT_EQ(cds.RecNo(), recNo);
        EXPECT_EQ(cds.FieldByName("NRNOTA")->AsString(), "2");
    }
}

TEST(ClientDataSet, ExtraPacketFieldsLoadAndFieldsComeFromThePacketWhenNoneDefined)
{
    QList<TFieldDef> wider = packetFields();
    wider.insert(1, TFieldDef{"EXTRA", ftInteger, 0});
    const Variant data = packet({{"0001", 5, "9", "N", "1", 1.0, Jan5}}, wider);

    TClientDataSet defined;
    defineFields(defined);
    defined.SetData(data);
    EXPECT_EQ(defined.FieldCount(), 6);
    EXPECT_EQ(defined.FieldByName("NRNOTA")->AsString(), "9");

    TClientDataSet open;
    open.SetData(data);
    EXPECT_EQ(open.FieldCount(), 7);
    EXPECT_EQ(open.FieldByName("EXTRA")->AsInteger(), 5);
    EXPECT_EQ(open.FieldByName("NRNOTA")->DataType(), ftString);

    TClientDataSet failed;
    EXPECT_THROW(failed.SetData(Variant::packet(QByteArray("junk"))), EDatabaseError);
    EXPECT_EQ(failed.FieldCount(), 0);
}

TEST_F(Loaded, DataGivesEverythingOrOnlyTheFilteredRowsInIndexOrder)
{
    cds.SetIndexFieldNames("NRNOTA");
    TClientDataSet copy;
    copy.SetData(cds.Data());
    EXPECT_EQ(copy.RecordCount(), 5);
    EXPECT_EQ(column(copy, "NRNOTA"), QStringList({"0", "1", "10", "2", "9"}));
    EXPECT_EQ(column(copy, "IDSTATUS"), QStringList({"1", "2", "3", "<null>", "1"}));

    cds.SetFilter("(IDCHECK = 'N' AND (IDSTATUS = '1' OR IDSTATUS = '3'))");
    cds.SetFiltered(true);
    const auto content = DataPacketReader::ReadAll(cds.Data());
    ASSERT_EQ(content.rows.size(), 2);
    EXPECT_EQ(content.rows[0][1], Variant("10"));
    EXPECT_EQ(content.rows[1][1], Variant("9"));
    EXPECT_EQ(content.rows[1][5], Variant(Jan5));
    cds.Close();
    EXPECT_THROW(cds.Data(), EDatabaseError);
}

TEST_F(Loaded, DisabledControlsAreToldOnceAtTheEnd)
{
    TDataSource source;
    source.SetDataSet(&cds);
    CountingLink link;
    link.SetDataSource(&source);
    int stateChanges = 0;
    source.OnStateChange = [&](QObject *) { ++stateChanges; };

    cds.DisableControls();
    cds.DisableControls();
    EXPECT_TRUE(cds.ControlsDisabled());
    cds.First();
    while (!cds.Eof()) {
        cds.Edit();
        cds.FieldByName("IDCHECK")->SetAsString("S");
        cds.Post();
        cds.Next();
    }
    cds.EnableControls();
    EXPECT_EQ(link.changed + link.scrolled + link.record + link.state, 0);
    cds.EnableControls();
    EXPECT_FALSE(cds.ControlsDisabled());
    EXPECT_EQ(link.changed, 1);
    EXPECT_EQ(link.scrolled + link.record + link.state, 0);
    EXPECT_EQ(stateChanges, 0); // browse before and after

    cds.Edit();
    EXPECT_EQ(link.state, 1);
    EXPECT_EQ(stateChanges, 1);
    cds.Post();
    cds.First();
    EXPECT_EQ(link.scrolled, 1);
    EXPECT_EQ(column(cds, "IDCHECK"), QStringList(5, "S"));
}

namespace {
class Form : public QObject {
    Q_OBJECT
public:
    int scrolls = 0;
    QStringList texts;
    Q_INVOKABLE void cdsTesteAfterScroll(TDataSet *) { ++scrolls; }
    Q_INVOKABLE void cdsTesteIDSTATUSGetText(TField *Sender, QString &Text, bool)
    {
        Text = "<" + Sender->AsString() + ">";
    }
};
} // namespace

TEST_F(Loaded, EventsBindByName)
{
    Form form;
    cds.BindEventsByName(&form);
    cds.SetIndexFieldNames("NRNOTA");
    cds.Locate("NRNOTA", "10");
    EXPECT_EQ(form.scrolls, 1);
    EXPECT_EQ(cds.FieldByName("IDSTATUS")->DisplayText(), "<3>");
    EXPECT_EQ(cds.FieldByName("IDSTATUS")->AsString(), "3");
    cds.SetData(samplePacket());
    EXPECT_EQ(form.scrolls, 2);
}

#include "ClientDataSetTest.moc"
