// Data packets: round trips of every type, and every kind of bad input giving a
// clear error instead of a crash.
#include "platform/framework/core/data/DataPacket.h"
#include "tests/dataset/Printers.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <msgpack.hpp>

namespace {

QList<TFieldDef> allTypes()
{
    return {{"NOME", ftString, 30}, {"QTDE", ftInteger, 0}, {"VALOR", ftFloat, 0},
            {"DATA", ftDateTime, 0}, {"ATIVO", ftBoolean, 0}};
}

template <typename F>
QByteArray packed(F build)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> p(buffer);
    build(p);
    return QByteArray(buffer.data(), qsizetype(buffer.size()));
}

void packHeader(msgpack::packer<msgpack::sbuffer> &p, int version = 1)
{
    p.pack_array(4);
    p.pack(std::string(DataPacketFormat::Magic));
    p.pack(version);
    p.pack_array(1);
    p.pack_array(3);
    p.pack(std::string("NOME"));
    p.pack(int(ftString));
    p.pack(10);
}

std::string errorOf(QByteArrayView bytes)
{
    try {
        DataPacketReader::ReadAll(bytes);
    } catch (const EDatabaseError &e) {
        return e.what();
    }
    return "(sem erro)";
}

} // namespace

TEST(DataPacket, RoundTripKeepsDatesAccentsNullsAndNumbersExactly)
{
    const QDateTime withMillis(QDate(2026, 3, 1), QTime(23, 59, 58, 987));
    const QDateTime beforeEpoch(QDate(1899, 12, 30), QTime(0, 0));
    const QDateTime farFuture(QDate(9999, 12, 31), QTime(23, 59, 59, 999));
    const QList<QList<Variant>> rows = {
        {"Ação São João — 日本 ç", qint64(-9223372036854775807LL), 1234.5, withMillis, true},
        {"", qint64(0), -0.001, beforeEpoch, false},
        {Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant::null()},
        {"x", qint64(4294967296LL), 1e300, farFuture, Variant()},
    };
    DataPacketWriter writer(allTypes());
    for (const auto &row : rows)
        writer.AddRow(row);
    const DataPacketReader::Content content = DataPacketReader::ReadAll(writer.ToVariant());

    EXPECT_EQ(content.fields, allTypes());
    ASSERT_EQ(content.rows.size(), rows.size());
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c) {
            const Variant expected = rows[r][c].isEmpty() ? Variant::null() : rows[r][c];
            EXPECT_EQ(content.rows[r][c], expected) << "linha " << r << " campo " << c;
        }
    // An empty text and a null stay apart.
    EXPECT_EQ(content.rows[1][0].kind(), Variant::Kind::String);
    EXPECT_TRUE(content.rows[2][0].isNull());
}

TEST(DataPacket, WriterConvertsCompatibleValuesAndRejectsOthers)
{
    DataPacketWriter writer(allTypes());
    writer.AddRow({qint64(12), "7", "2,5", "05/01/2026 10:30", "S"});
    const auto content = DataPacketReader::ReadAll(writer.ToVariant());
    EXPECT_EQ(content.rows[0][0], Variant("12"));
    EXPECT_EQ(content.rows[0][1], Variant(qint64(7)));
    EXPECT_EQ(content.rows[0][2], Variant(2.5));
    EXPECT_EQ(content.rows[0][3], Variant(QDateTime(QDate(2026, 1, 5), QTime(10, 30))));
    EXPECT_EQ(content.rows[0][4], Variant(true));

    EXPECT_THROW(writer.AddRow({"a", "abc", 1.0, Variant(), true}), EDatabaseError);
    EXPECT_THROW(writer.AddRow({"a", 1}), EDatabaseError);
    EXPECT_EQ(writer.RowCount(), 1); // the refused rows left nothing behind
    EXPECT_THROW(DataPacketWriter({{"A", ftString, 1}, {"a", ftInteger, 0}}), EDatabaseError);
    EXPECT_THROW(DataPacketWriter({{"", ftString, 1}}), EDatabaseError);
}

TEST(DataPacket, EveryTruncationIsAClearError)
{
    DataPacketWriter writer(allTypes());
    writer.AddRow({"Ação", 1, 2.0, QDateTime(QDate(2026, 1, 1), QTime(1, 2, 3)), true});
    writer.AddRow({Variant::null(), 1, 2.0, QDateTime(QDate(1800, 1, 1), QTime(0, 0)), false});
    const QByteArray bytes = writer.Bytes();
    for (qsizetype n = 0; n < bytes.size(); ++n)
        EXPECT_THROW(DataPacketReader::ReadAll(QByteArrayView(bytes.constData(), n)), EDatabaseError)
            << "prefixo de " << n << " bytes";
    EXPECT_NO_THROW(DataPacketReader::ReadAll(QByteArrayView(bytes)));
}

TEST(DataPacket, CorruptInputGivesItsReason)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        const char *message; // part of the error text
    };
    const Case cases[] = {
        {"empty", QByteArray(), "vazio"},
        {"not msgpack at all", QByteArray("hello world"), "não são um pacote"},
        {"wrong magic", packed([](auto &p) {
             p.pack_array(4);
             p.pack(std::string("OUTRA-COISA"));
             p.pack(1);
             p.pack_array(0);
             p.pack_array(0);
         }),
         "não são um pacote"},
        {"newer version", packed([](auto &p) {
             packHeader(p, 2);
             p.pack_array(0);
         }),
         "Versão 2"},
        {"trailing bytes", packed([](auto &p) {
             packHeader(p);
             p.pack_array(0);
             p.pack(1);
         }),
         "após o fim"},
        {"integer in a text field", packed([](auto &p) {
             packHeader(p);
             p.pack_array(1);
             p.pack_array(1);
             p.pack(5);
         }),
         "campo 'NOME' da linha 1"},
        {"row of the wrong width", packed([](auto &p) {
             packHeader(p);
             p.pack_array(1);
             p.pack_array(2);
             p.pack(std::string("a"));
             p.pack(std::string("b"));
         }),
         "a linha 1 tem 2 valores"},
        {"array inside a cell", packed([](auto &p) {
             packHeader(p);
             p.pack_array(1);
             p.pack_array(1);
             p.pack_array(1);
             p.pack(std::string("a"));
         }),
         "lista inesperada"},
        {"map instead of rows", packed([](auto &p) {
             packHeader(p);
             p.pack_map(0);
         }),
         "mapa"},
        {"invalid UTF-8", packed([](auto &p) {
             packHeader(p);
             p.pack_array(1);
             p.pack_array(1);
             p.pack_str(2);
             p.pack_str_body("\xC3\x28", 2);
         }),
         "UTF-8"},
        {"huge row count, tiny body", packed([](auto &p) {
             packHeader(p);
             p.pack_array(0xFFFFFFF0u);
         }),
         "número de linhas"},
        {"repeated field", packed([](auto &p) {
             p.pack_array(4);
             p.pack(std::string(DataPacketFormat::Magic));
             p.pack(1);
             p.pack_array(2);
             for (int i = 0; i < 2; ++i) {
                 p.pack_array(3);
                 p.pack(std::string(i ? "nome" : "NOME"));
                 p.pack(int(ftString));
                 p.pack(1);
             }
             p.pack_array(0);
         }),
         "repetido"},
        {"unknown type", packed([](auto &p) {
             p.pack_array(4);
             p.pack(std::string(DataPacketFormat::Magic));
             p.pack(1);
             p.pack_array(1);
             p.pack_array(3);
             p.pack(std::string("X"));
             p.pack(99);
             p.pack(0);
             p.pack_array(0);
         }),
         "tipo desconhecido 99"},
    };
    for (const Case &c : cases)
        EXPECT_NE(errorOf(QByteArrayView(c.bytes)).find(c.message), std::string::npos)
            << c.what << ": " << errorOf(QByteArrayView(c.bytes));
}

TEST(DataPacket, FlippedBytesNeverCrash)
{
    DataPacketWriter writer(allTypes());
    for (int i = 0; i < 20; ++i)
        writer.AddRow({QStringLiteral("linha %1 ção").arg(i), i, i * 1.5,
                       QDateTime(QDate(2026, 1, 1 + i), QTime(i, 0)), i % 2 == 0});
    const QByteArray good = writer.Bytes();
    // Each byte set to a few telling values: a clean read or a clear error, nothing else.
    for (qsizetype at = 0; at < good.size(); ++at)
        for (const char value : {char(0x00), char(0xFF), char(0xDD), char(0xC1), char(0x7F)}) {
            QByteArray bytes = good;
            bytes[at] = value;
            try {
                DataPacketReader::ReadAll(QByteArrayView(bytes));
            } catch (const EDatabaseError &) {
            }
        }
}
