// The identifiers of the national layout: the DPS's and the NFS-e's access key.
#include "platform/nacional/DpsId.h"
#include "platform/nacional/NacionalError.h"

#include <gtest/gtest.h>

using namespace nfse::nacional;

TEST(NacionalIds, DpsIdFollowsTheLayoutRule)
{
    struct Case {
        const char *cnpjOrCpf;
        const char *serie;
        qint64 numero;
        const char *expected;
    };
    const Case cases[] = {
        {"11222333000181", "1", 123, "DPS411370021122233300018100001000000000000123"},
        {"11.222.333/0001-81", "00001", 123, "DPS411370021122233300018100001000000000000123"},
        {"123.456.789-09", "900", 999999999999999, "DPS411370010001234567890900900999999999999999"},
        {"11222333000181", "99999", 1, "DPS411370021122233300018199999000000000000001"},
    };
    for (const Case &c : cases) {
        const QString id = DpsId(QStringLiteral("4113700"), QLatin1String(c.cnpjOrCpf), QLatin1String(c.serie), c.numero);
        EXPECT_EQ(id, QLatin1String(c.expected)) << c.cnpjOrCpf;
        EXPECT_EQ(id.size(), 45);
        EXPECT_TRUE(IsDpsId(id));
    }
    const DpsIdParts cpf = SplitDpsId(QStringLiteral("DPS411370010001234567890900900999999999999999"));
    EXPECT_EQ(cpf.taxId, QStringLiteral("12345678909"));
    EXPECT_EQ(cpf.serie, QStringLiteral("00900"));
    EXPECT_EQ(cpf.numero, 999999999999999);
    EXPECT_EQ(SplitDpsId(QStringLiteral("DPS411370021122233300018100001000000000000123")).taxId,
              QStringLiteral("11222333000181"));
}

TEST(NacionalIds, DpsIdRefusesFieldsThatDoNotFit)
{
    const auto refuses = [](const char *municipio, const char *doc, const char *serie, qint64 numero) {
        try {
            DpsId(QLatin1String(municipio), QLatin1String(doc), QLatin1String(serie), numero);
        } catch (const ENacionalError &) {
            return true;
        }
        return false;
    };
    EXPECT_TRUE(refuses("411370", "11222333000181", "1", 1));
    EXPECT_TRUE(refuses("4113700", "1122233300018", "1", 1));
    EXPECT_TRUE(refuses("4113700", "11222333000181x", "1", 1));
    EXPECT_TRUE(refuses("4113700", "11222333000181", "A1", 1));
    EXPECT_TRUE(refuses("4113700", "11222333000181", "123456", 1));
    EXPECT_TRUE(refuses("4113700", "11222333000181", "", 1));
    EXPECT_TRUE(refuses("4113700", "11222333000181", "1", 0));
    EXPECT_TRUE(refuses("4113700", "11222333000181", "1", 1000000000000000));

    for (const char *bad : {"", "DPS4113700211222333000181000010000000000001", // 44
                            "DPS411370031122233300018100001000000000000123", // kind 3
                            "DPS411370011122233300018100001000000000000123", // CPF without its zeros
                            "DPS411370021122233300018100001000000000000000", // number 0
                            "dps411370021122233300018100001000000000000123"})
        EXPECT_FALSE(IsDpsId(QLatin1String(bad))) << bad;
}

TEST(NacionalIds, AccessKeyHasFiftyDigitsAndItsCheckDigit)
{
    const QString key = AccessKey(QStringLiteral("4113700"), 2, QStringLiteral("11222333000181"), 42,
                                  QDate(2026, 12, 15), 123456789);
    ASSERT_EQ(key.size(), 50);
    EXPECT_TRUE(key.startsWith(QStringLiteral("4113700" "2" "2" "11222333000181" "0000000000042" "2612" "123456789")))
        << key.toStdString();
    EXPECT_TRUE(IsAccessKey(key));
    for (int i = 0; i < 50; i += 7) { // any one digit changed breaks the check digit
        QString changed = key;
        changed[i] = QChar(u'0' + (changed[i].unicode() - u'0' + 1) % 10);
        EXPECT_FALSE(IsAccessKey(changed)) << i;
    }
    EXPECT_FALSE(IsAccessKey(key.left(49)));
    // 9×2 = 18, remainder 7 -> 4; 5×2 = 10 -> 1; 6×2 = 12, remainder 1 -> 0; weights wrap after 9.
    EXPECT_EQ(Modulo11(QStringLiteral("9")), 4);
    EXPECT_EQ(Modulo11(QStringLiteral("5")), 1);
    EXPECT_EQ(Modulo11(QStringLiteral("6")), 0);
    EXPECT_EQ(Modulo11(QStringLiteral("100000000")), 11 - (2 % 11)); // the 9th digit from the right weighs 2 again
    EXPECT_THROW(AccessKey(QStringLiteral("4113700"), 3, QStringLiteral("11222333000181"), 1, QDate(2026, 1, 1), 1),
                 ENacionalError);
}
