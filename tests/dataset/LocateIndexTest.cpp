// Locate from the second search on the same fields answers from an index of the
// rows' keys: the answers must be those of a scan (first match in index order, case
// folding, empty and null, -0 and 0), and every change of rows, values, order or
// filter must be seen by the next search.
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataPacket.h"
#include "tests/dataset/Printers.h"

#include <gtest/gtest.h>

namespace {

QList<TFieldDef> fields()
{
    return {{"CDFILIAL", ftString, 4}, {"NRLANC", ftString, 10}, {"SITUACAO", ftString, 1}, {"VALOR", ftFloat, 0}};
}

Variant packet(const QList<QList<Variant>> &rows)
{
    DataPacketWriter writer(fields());
    for (const auto &row : rows)
        writer.AddRow(row);
    return writer.ToVariant();
}

// Index order by VALOR: the load order is not the order searched in.
struct Indexed : ::testing::Test {
    TClientDataSet cds;
    void SetUp() override
    {
        for (const TFieldDef &f : fields())
            cds.AddField(f);
        cds.SetIndexFieldNames("VALOR");
        // In index order: the null text (0), X (-0), "", Kelvin, Ação, l1, L1, the
        // pair of surrogates.
        cds.SetData(packet({
            {"0001", "L1", "1", 50.0},
            {"0001", "l1", "1", 40.0},
            {"0002", "Ação", "1", 30.0},
            {"0002", "\u212Aelvin", "1", 20.0}, // the Kelvin sign folds to "k"
            {"0003", "", "1", 10.0},
            {"0003", Variant::null(), "1", 0.0},
            {"0004", "X", "1", -0.0},
            {"0005", "\U0001F600z", "1", 60.0},
        }));
    }
    // RecNo after Locate, 0 when not found; searched three times from the first
    // row (scan, build, index), each answer the same.
    int find(const QString &keys, const Variant &values, TLocateOptions options = 0)
    {
        int answer = -1;
        for (int i = 0; i < 3; ++i) {
            cds.First();
            const int now = cds.Locate(keys, values, options) ? cds.RecNo() : 0;
            if (answer >= 0 && now != answer)
                ADD_FAILURE() << "search " << i + 1 << " of " << keys.toStdString() << " gave " << now
                              << ", the first gave " << answer;
            answer = now;
        }
        return answer;
    }
};

TEST_F(Indexed, RepeatedSearchesAnswerAsAScan)
{
    const QString key = QStringLiteral("CDFILIAL;NRLANC");
    const struct {
        const char *branch;
        QString entry;
        TLocateOptions options;
        int recNo;
    } cases[] = {
        {"0001", "L1", 0, 7},
        {"0001", "l1", 0, 6},
        {"0001", "L1", loCaseInsensitive, 6},
        {"0001", "l2", loCaseInsensitive, 0},
        {"0002", QStringLiteral("AÇÃO"), loCaseInsensitive, 5},
        {"0002", QStringLiteral("AÇÃO"), 0, 0},
        {"0002", "KELVIN", loCaseInsensitive, 4},
        {"0002", "kelvin", 0, 0},
        {"0003", "", 0, 1}, // an empty key finds the null text too
        {"0003", "", loCaseInsensitive, 1},
        {"0005", QStringLiteral("\U0001F600Z"), loCaseInsensitive, 8},
        {"0005", QStringLiteral("\U0001F600"), loCaseInsensitive, 0},
        {"0009", "L1", loCaseInsensitive, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(find(key, Variant::array({Variant(c.branch), Variant(c.entry)}), c.options), c.recNo)
            << c.branch << " " << c.entry.toStdString() << " options " << c.options;

    EXPECT_EQ(find("VALOR", 0.0), 1);
    EXPECT_EQ(find("VALOR", -0.0), 1); // -0 equals 0
    EXPECT_EQ(find("CDFILIAL;VALOR", Variant::array({Variant("0004"), Variant(0.0)})), 2);
    EXPECT_EQ(find("VALOR", 60.0), 8);
    EXPECT_EQ(find("VALOR", 61.0), 0);
    // Partial keys and null keys are searched as before, with or without an index.
    EXPECT_EQ(find(key, Variant::array({Variant("0001"), Variant("l")}), loPartialKey), 6);
    EXPECT_EQ(find(key, Variant::array({Variant("0003"), Variant::null()})), 1);
}

TEST_F(Indexed, EveryChangeIsSeenByTheNextSearch)
{
    const QString key = QStringLiteral("CDFILIAL;NRLANC");
    const auto entry = [](const char *branch, const char *number) {
        return Variant::array({Variant(branch), Variant(number)});
    };
    ASSERT_EQ(find(key, entry("0001", "l1"), loCaseInsensitive), 6);

    // A key changed in place: the row does not move (VALOR orders), the index must go.
    cds.SetRecNo(6);
    cds.Edit();
    cds.FieldByName("NRLANC")->SetAsString("M9");
    cds.Post();
    EXPECT_EQ(find(key, entry("0001", "m9"), loCaseInsensitive), 6);
    EXPECT_EQ(find(key, entry("0001", "l1"), loCaseInsensitive), 7);

    // A new row, first in the order.
    cds.Append();
    cds.FieldByName("CDFILIAL")->SetAsString("0001");
    cds.FieldByName("NRLANC")->SetAsString("L1");
    cds.FieldByName("VALOR")->SetAsFloat(-5);
    cds.Post();
    EXPECT_EQ(find(key, entry("0001", "l1"), loCaseInsensitive), 1);

    // Deleted.
    cds.SetRecNo(1);
    cds.Delete();
    EXPECT_EQ(find(key, entry("0001", "l1"), loCaseInsensitive), 7);

    // Hidden by a filter, then shown again.
    cds.SetFilter("CDFILIAL <> '0001'");
    cds.SetFiltered(true);
    EXPECT_EQ(find(key, entry("0001", "l1"), loCaseInsensitive), 0);
    EXPECT_EQ(find(key, entry("0002", "kelvin"), loCaseInsensitive), 4);
    cds.SetFiltered(false);
    EXPECT_EQ(find(key, entry("0001", "l1"), loCaseInsensitive), 7);

    // Another order: null, "", Ação, L1, M9, X, Kelvin, the pair.
    cds.SetIndexFieldNames("NRLANC");
    EXPECT_EQ(find(key, entry("0001", "m9"), loCaseInsensitive), 5);

    // New data.
    cds.SetData(packet({{"0001", "Z", "1", 1.0}, {"0001", "l1", "1", 2.0}}));
    EXPECT_EQ(find(key, entry("0001", "L1"), loCaseInsensitive), 2);
    EXPECT_EQ(find(key, entry("0001", "m9"), loCaseInsensitive), 0);
}

} // namespace
