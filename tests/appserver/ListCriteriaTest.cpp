// The list criteria read from client text: the operation-type list selects only
// the codes it names, whatever else it holds; the status selection knows exactly
// its three forms; the descriptive line stays within its field.
#include "platform/appserver/rdm4113700/ListCriteria.h"

#include <gtest/gtest.h>

TEST(ListCriteria, OperationTypeListNamesOnlyCodes)
{
    struct Case {
        const char *list;
        QStringList codes;
    };
    const Case cases[] = {
        {"'01','02'", {"01", "02"}},
        {"01,02;03 04", {"01", "02", "03", "04"}},
        {"\"01\", \"5\"", {"01", "5"}},
        {"01,01,'01'", {"01"}},
        {"", {}},
        {"  ", {}},
        {"'01') OR ('1'='1", {"OR"}}, // a code "OR" if one existed; nothing else
        {"01'; DROP TABLE TIPOOPER; --", {}}, // "01'" and words above three letters name nothing
        {"'0''1'", {}},
        {"1234", {}},
        {"'ab'", {"ab"}},
        {"ção", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseOperationTypes(QString::fromUtf8(c.list)), c.codes) << c.list;
}

TEST(ListCriteria, StatusSelection)
{
    EXPECT_EQ(ParseStatusSelection("1"), QStringList({"1", "2", "3"}));
    EXPECT_EQ(ParseStatusSelection("_4"), QStringList({"4"}));
    EXPECT_EQ(ParseStatusSelection("1_4"), QStringList({"1", "2", "3", "4"}));
    for (const char *bad : {"", "4", "_41", "1_", "_4_1", "T", "1 _4"})
        EXPECT_FALSE(ParseStatusSelection(bad).has_value()) << bad;
}

TEST(ListCriteria, DescriptiveLineFitsItsField)
{
    const QDateTime day(QDate(2026, 3, 9), QTime(0, 0));
    EXPECT_EQ(DescribeInvoice("123", "1", day, day, "A", "45", day),
              "NF 123 Série 1 Saída 09/03/2026 Emissão 09/03/2026 | RPS 45 Série A Emissão 09/03/2026");
    EXPECT_EQ(DescribeInvoice("", "", QDateTime(), QDateTime(), "", "", QDateTime()),
              "NF - Série - Saída - Emissão - | RPS - Série - Emissão -");
    EXPECT_EQ(DescribeInvoice(QString(200, '9'), "1", day, day, "A", "45", day).size(), 143);
    // Texts trimmed, two-digit days and months, a date of each of the three.
    EXPECT_EQ(DescribeInvoice(" 77 ", "2  ", QDateTime(QDate(2025, 12, 31), QTime(23, 59)),
                              QDateTime(QDate(2026, 10, 1), QTime(0, 0)), "\tB", " 9", QDateTime(QDate(1999, 11, 25), QTime(8, 0))),
              "NF 77 Série 2 Saída 31/12/2025 Emissão 01/10/2026 | RPS 9 Série B Emissão 25/11/1999");
}
