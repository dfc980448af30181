// GZip/Base64 framing of the national API's documents.
#include "platform/nacional/Framing.h"
#include "platform/nacional/NacionalError.h"

#include <gtest/gtest.h>

using namespace nfse::nacional;

TEST(NacionalFraming, RoundTripKeepsEveryByte)
{
    QByteArray binary;
    for (int i = 0; i < 256; ++i)
        binary += char(i);
    for (const QByteArray &xml : {QByteArray(), QByteArray("<DPS versao=\"1.00\">Serviço — ção</DPS>"),
                                  binary.repeated(400)}) {
        const QByteArray framed = GzipBase64(xml);
        const QByteArray raw = QByteArray::fromBase64(framed);
        ASSERT_GE(raw.size(), 2);
        EXPECT_EQ(quint8(raw[0]), 0x1f); // a gzip member, not a bare zlib stream
        EXPECT_EQ(quint8(raw[1]), 0x8b);
        EXPECT_EQ(FromGzipBase64(framed), xml);
    }
}

TEST(NacionalFraming, BadInputIsRefusedWithItsReason)
{
    const QByteArray good = GzipBase64("<DPS>conteúdo de teste com algum tamanho</DPS>");
    QByteArray raw = QByteArray::fromBase64(good);
    QByteArray zlibOnly = qCompress("<DPS/>").mid(4); // zlib stream without gzip header
    struct Case {
        const char *name;
        QByteArray text;
        const char *message;
    };
    const Case cases[] = {
        {"vazio", "", "vazio"},
        {"não Base64", "<DPS>texto puro</DPS>", "Base64"},
        {"Base64 sem GZip", QByteArray("<DPS/> sem compactar mas longo o bastante").toBase64(), "GZip"},
        {"zlib sem cabeçalho gzip", zlibOnly.toBase64(), "GZip"},
        {"truncado", raw.left(raw.size() - 12).toBase64(), "truncado"},
        {"dados a mais", (raw + "lixo").toBase64(), "a mais"},
    };
    for (const Case &c : cases) {
        try {
            FromGzipBase64(c.text);
            ADD_FAILURE() << c.name << ": aceito";
        } catch (const ENacionalError &e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.message))) << c.name << ": " << e.what();
        }
    }
}

TEST(NacionalFraming, DecompressedSizeIsBounded)
{
    // A few kilobytes that inflate past the bound: refused before it is all in memory.
    const QByteArray bomb = GzipBase64(QByteArray(kMaxDocumentBytes + 1, ' '));
    EXPECT_LT(bomb.size(), 64 * 1024);
    EXPECT_THROW(FromGzipBase64(bomb), ENacionalError);
    EXPECT_EQ(FromGzipBase64(GzipBase64(QByteArray(kMaxDocumentBytes, ' '))).size(), kMaxDocumentBytes);
}
