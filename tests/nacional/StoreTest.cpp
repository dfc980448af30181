// The stand-in's journal: what it answered for comes back after a restart, a line
// cut by a crash during its write is dropped, any other damage stops the start.
#include "platform/nacional/standin/NacionalStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

NacionalNfse Nfse(const QString &dps, const QString &key, qint64 number)
{
    NacionalNfse n;
    n.dpsId = dps;
    n.accessKey = key;
    n.providerTaxId = QStringLiteral("11222333000181");
    n.number = number;
    n.xml = "<NFSe>ç</NFSe>";
    n.competence = QDate(2026, 12, 1);
    return n;
}

void Append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
}

} // namespace

TEST(NacionalStore, JournalComesBackAndACutLastLineIsDropped)
{
    QTemporaryDir dir;
    QString error;
    {
        NacionalStore store;
        ASSERT_TRUE(store.Open(dir.path(), error)) << error.toStdString();
        ASSERT_TRUE(store.Add(Nfse(QStringLiteral("DPS1"), QStringLiteral("K1"), 1), error));
        ASSERT_TRUE(store.Add(Nfse(QStringLiteral("DPS2"), QStringLiteral("K2"), 2), error));
        ASSERT_TRUE(store.Cancel(QStringLiteral("K1"), QStringLiteral("2"), "<evento/>", error));
    }
    const QString journal = dir.filePath(QStringLiteral("nacional.jsonl"));
    Append(journal, "{\"t\":\"nfse\",\"idDps\":\"DPS3\",\"cha"); // the write a kill cut short
    {
        NacionalStore store;
        ASSERT_TRUE(store.Open(dir.path(), error)) << error.toStdString();
        ASSERT_NE(store.ByDpsId(QStringLiteral("DPS1")), nullptr);
        EXPECT_TRUE(store.ByAccessKey(QStringLiteral("K1"))->cancelled);
        EXPECT_EQ(store.ByAccessKey(QStringLiteral("K1"))->cancelReason, QStringLiteral("2"));
        EXPECT_EQ(store.ByAccessKey(QStringLiteral("K1"))->xml, QByteArray("<NFSe>ç</NFSe>"));
        EXPECT_FALSE(store.ByAccessKey(QStringLiteral("K2"))->cancelled);
        EXPECT_EQ(store.ByDpsId(QStringLiteral("DPS3")), nullptr);
        EXPECT_EQ(store.NextNumber(QStringLiteral("11222333000181")), 3);
        EXPECT_EQ(store.NextNumber(QStringLiteral("98765432000198")), 1);
        // After the cut line, the next one starts clean and is read back.
        ASSERT_TRUE(store.Add(Nfse(QStringLiteral("DPS3"), QStringLiteral("K3"), 3), error));
    }
    NacionalStore again;
    ASSERT_TRUE(again.Open(dir.path(), error)) << error.toStdString();
    EXPECT_NE(again.ByDpsId(QStringLiteral("DPS3")), nullptr);

    // Damage before the last line is no crash of ours: the start stops and says where.
    Append(journal, "lixo\n{\"t\":\"nfse\",\"idDps\":\"DPS4\",\"chave\":\"K4\",\"numero\":4}\n");
    NacionalStore damaged;
    EXPECT_FALSE(damaged.Open(dir.path(), error));
    EXPECT_TRUE(error.contains(QStringLiteral("ilegível"))) << error.toStdString();
}
