// The wire form of variants and messages: every kind survives the trip exactly,
// and bytes that are malformed, too large or too deep are refused with a message,
// never a crash.
#include "platform/framework/core/net/RpcMessage.h"
#include "platform/framework/core/net/WireCodec.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

Variant RoundTrip(const Variant &value) { return Wire::DecodeVariant(Wire::EncodeVariant(value)); }

QString DecodeFailure(const QByteArray &bytes, const Wire::Limits &limits = {})
{
    try {
        Wire::DecodeVariant(bytes, limits);
    } catch (const EWireError &error) {
        return error.message();
    }
    return {};
}

} // namespace

TEST(Wire, EveryKindRoundTripsExactly)
{
    const QDateTime local(QDate(2026, 2, 28), QTime(23, 59, 59, 999));
    const QDateTime utc(QDate(1999, 12, 31), QTime(0, 0), Qt::UTC);
    const QDateTime offset(QDate(2026, 7, 1), QTime(12, 30), Qt::OffsetFromUTC, -3 * 3600);
    const Variant values[] = {
        Variant(),
        Variant::null(),
        Variant(""),
        Variant("Razão Social — São José dos Pinhais"),
        Variant(0),
        Variant(qint64(-9223372036854775807LL - 1)),
        Variant(qint64(9223372036854775807LL)),
        Variant(1234.5),
        Variant(-0.1),
        Variant(true),
        Variant(false),
        Variant(local),
        Variant(utc),
        Variant(offset),
        Variant(QDateTime()),
        Variant::packet(QByteArray("\x00\xff packet", 9)),
        Variant::packet(QByteArray()),
        Variant::array({}),
        Variant::array({Variant(), Variant::null(), Variant("T"), Variant::array({Variant(1)})}),
    };
    for (const Variant &value : values) {
        const Variant back = RoundTrip(value);
        EXPECT_EQ(back.kind(), value.kind()) << value.kindName().toStdString();
        EXPECT_EQ(back, value) << value.kindName().toStdString();
    }
    // Exact to the millisecond and in the same kind of time, not merely the same instant.
    const QDateTime back = RoundTrip(Variant(local)).toDateTime();
    EXPECT_EQ(back.time().msec(), 999);
    EXPECT_EQ(back.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(RoundTrip(Variant(offset)).toDateTime().offsetFromUtc(), -3 * 3600);
}

TEST(Wire, NamedZoneTravelsAsItsOffset)
{
    const QDateTime zoned(QDate(2026, 1, 15), QTime(8, 0), QTimeZone("America/Sao_Paulo"));
    const QDateTime back = RoundTrip(Variant(zoned)).toDateTime();
    EXPECT_EQ(back.toMSecsSinceEpoch(), zoned.toMSecsSinceEpoch());
    EXPECT_EQ(back.time(), QTime(8, 0));
}

TEST(Wire, MalformedValuesAreRefusedWithAMessage)
{
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty input", QByteArray()},
        {"reserved byte 0xc1", QByteArray("\xc1", 1)},
        {"truncated string", QByteArray("\xa5" "ab", 3)},
        {"trailing bytes", QByteArray("\xc0\xc0", 2)},
        {"invalid UTF-8", QByteArray("\xa2\xc3\x28", 3)},
        {"map is no variant", QByteArray("\x81\xa1k\x01", 4)},
        {"binary is no variant", QByteArray("\xc4\x01x", 3)},
        {"unknown extension", QByteArray("\xd4\x09\x00", 3)},
        {"short date", QByteArray("\xd4\x02\x00", 3)},
        {"Empty with content", QByteArray("\xd4\x01\x00", 3)},
        {"uint64 above int64", QByteArray("\xcf\xff\xff\xff\xff\xff\xff\xff\xff", 9)},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(DecodeFailure(c.bytes).isEmpty()) << c.what;

    // A date whose time of day is out of range.
    QByteArray badTime("\xc7\x0d\x02", 3);
    badTime += QByteArray("\x00\x25\x8a\x3e" "\x06\x00\x00\x00" "\x00" "\x00\x00\x00\x00", 13);
    EXPECT_FALSE(DecodeFailure(badTime).isEmpty());
}

TEST(Wire, LimitsAreEnforced)
{
    Wire::Limits limits;
    limits.maxDepth = 4;
    limits.maxMessageBytes = 100;
    limits.maxArrayItems = 10;

    Variant deep = Variant::array({});
    for (int i = 0; i < 6; ++i)
        deep = Variant::array({deep});
    EXPECT_NE(DecodeFailure(Wire::EncodeVariant(deep), limits).indexOf("aninhamento"), -1);

    EXPECT_NE(DecodeFailure(Wire::EncodeVariant(Variant(QString(200, 'x'))), limits).indexOf("tamanho máximo"), -1);

    VariantArray many(11, Variant(1));
    EXPECT_FALSE(DecodeFailure(Wire::EncodeVariant(Variant(many)), limits).isEmpty());

    // A header that claims a huge array is refused before anything is allocated.
    EXPECT_FALSE(DecodeFailure(QByteArray("\xdd\xff\xff\xff\xff", 5), limits).isEmpty());
}

TEST(Wire, StreamReaderCutsMessagesFromAnySplit)
{
    Rpc::Request a;
    a.msgid = 7;
    a.method = "GetTipoOper";
    a.server = "DFS61000.rdm4113700";
    a.token = "segredo";
    a.caller = "op@ws";
    a.args = {Variant(""), Variant("T"), Variant("S")};
    Rpc::Response b;
    b.msgid = 8;
    b.result = Variant::array({Variant(0), Variant::packet("xyz")});
    const QByteArray stream = Rpc::EncodeRequest(a) + Rpc::EncodeResponse(b);

    for (int chunk : {1, 3, 1000}) {
        Rpc::StreamReader reader;
        QList<Rpc::Message> got;
        for (int i = 0; i < stream.size(); i += chunk) {
            reader.Feed(stream.mid(i, chunk));
            Rpc::Message m;
            while (reader.Next(m))
                got.append(m);
        }
        ASSERT_EQ(got.size(), 2) << chunk;
        EXPECT_TRUE(got[0].invalid.isEmpty());
        EXPECT_EQ(got[0].type, Rpc::TypeRequest);
        EXPECT_EQ(got[0].request.msgid, 7u);
        EXPECT_EQ(got[0].request.method, a.method);
        EXPECT_EQ(got[0].request.server, a.server);
        EXPECT_EQ(got[0].request.token, a.token);
        EXPECT_EQ(got[0].request.args, a.args);
        EXPECT_EQ(got[1].type, Rpc::TypeResponse);
        EXPECT_EQ(got[1].response.result, b.result);
        EXPECT_EQ(reader.Pending(), 0);
    }
}

// A packet above the size the reader references in its buffer instead of copying,
// and above the buffer it keeps, arrives byte for byte, and the messages around it
// (in the same chunk or the next) are still read.
TEST(Wire, LargePacketsArriveWholeBesideSmallMessages)
{
    QByteArray big(3 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 131 % 251);
    Rpc::Response large;
    large.msgid = 1;
    large.result = Variant::array({Variant(0), Variant::packet(big)});
    Rpc::Response small;
    small.msgid = 2;
    small.result = Variant("ok");
    const QByteArray stream = Rpc::EncodeResponse(large) + Rpc::EncodeResponse(small) +
                              Rpc::EncodeResponse(large) + Rpc::EncodeResponse(small);
    for (int chunk : {int(stream.size()), 65536, 1 << 20}) {
        Rpc::StreamReader reader(Wire::Limits{qint64(16) << 20});
        QList<Rpc::Message> got;
        for (qsizetype i = 0; i < stream.size(); i += chunk) {
            reader.Feed(stream.mid(i, chunk));
            Rpc::Message m;
            while (reader.Next(m))
                got.append(m);
        }
        ASSERT_EQ(got.size(), 4) << chunk;
        for (int k : {0, 2}) {
            EXPECT_EQ(got[k].response.msgid, 1u);
            EXPECT_TRUE(got[k].response.result.toArray().value(1).toPacket() == big) << chunk << " " << k;
            EXPECT_EQ(got[k + 1].response.result, small.result) << chunk;
        }
        EXPECT_EQ(reader.Pending(), 0);
    }
}

TEST(Wire, OutOfProtocolMessageLeavesTheStreamUsable)
{
    Rpc::StreamReader reader;
    Rpc::Request ok;
    ok.msgid = 2;
    ok.method = "X";
    // [0, 1, 5, []]: a method that is no text; then a good request.
    reader.Feed(QByteArray("\x94\x00\x01\x05\x90", 5) + Rpc::EncodeRequest(ok));
    Rpc::Message m;
    ASSERT_TRUE(reader.Next(m));
    EXPECT_FALSE(m.invalid.isEmpty());
    ASSERT_TRUE(reader.Next(m));
    EXPECT_TRUE(m.invalid.isEmpty());
    EXPECT_EQ(m.request.method, "X");
}

TEST(Wire, OversizedMessageBreaksTheStream)
{
    Wire::Limits limits;
    limits.maxMessageBytes = 1024;
    Rpc::Request big;
    big.method = "Transmissao";
    big.args = {Variant::packet(QByteArray(4096, 'p'))};
    const QByteArray bytes = Rpc::EncodeRequest(big);

    Rpc::StreamReader reader(limits);
    Rpc::Message m;
    bool refused = false;
    // Fed in small pieces: it must give up without waiting for the whole message.
    for (int i = 0; i < bytes.size() && !refused; i += 64) {
        try {
            reader.Feed(bytes.mid(i, 64));
            reader.Next(m);
        } catch (const EWireError &error) {
            refused = true;
            EXPECT_NE(error.message().indexOf("tamanho máximo"), -1);
            EXPECT_LE(i, limits.maxMessageBytes); // bounded: never buffers past the limit
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_THROW(reader.Next(m), EWireError);
}

// Every declared length is checked when its header is in: a header claiming more
// than the limit is refused after its own few bytes, whatever MessagePack type it is.
TEST(Wire, DeclaredLengthsAreRefusedAtTheHeader)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        const char *expected;
    };
    const QByteArray request = QByteArray("\x94\x00\x01", 3); // [0, 1, ...
    const Case cases[] = {
        {"str32 of 4 GiB", QByteArray("\xdb\xff\xff\xff\xff", 5), "tamanho máximo"},
        {"bin32 of 4 GiB", QByteArray("\xc6\xff\xff\xff\xff", 5), "tamanho máximo"},
        {"ext32 of 4 GiB", QByteArray("\xc9\xff\xff\xff\xff\x03", 6), "tamanho máximo"},
        {"str16 just above", QByteArray("\xda\x04\x00", 3), "tamanho máximo"},
        {"method of 4 GiB", request + QByteArray("\xdb\xff\xff\xff\xff", 5), "tamanho máximo"},
        {"array32 of 4G items", QByteArray("\xdd\xff\xff\xff\xff", 5), "lista acima"},
        {"map32 of 4G items", QByteArray("\xdf\xff\xff\xff\xff", 5), "mapa acima"},
        {"never-used byte", QByteArray("\xc1", 1), "malformada"},
    };
    Wire::Limits limits;
    limits.maxMessageBytes = 1024;
    for (const Case &c : cases) {
        Rpc::StreamReader reader(limits);
        try {
            reader.Feed(c.bytes);
            ADD_FAILURE() << c.what << ": not refused at its header";
        } catch (const EWireError &error) {
            EXPECT_NE(error.message().indexOf(QString::fromUtf8(c.expected)), -1)
                << c.what << ": " << error.message().toStdString();
        }
        EXPECT_EQ(reader.Pending(), 0) << c.what; // nothing of it was kept
    }
}

// Before the token only small messages pass; the token is read from the request's
// header as soon as it is in, so a large first call with the right token passes
// whole, fed in any split, and one with a wrong token is refused at the limit.
TEST(Wire, TokenOpensTheFullLimitFromTheHeaderOn)
{
    Wire::Limits limits;
    limits.maxMessageBytes = 1 << 20;
    Rpc::Request call;
    call.msgid = 3;
    call.method = "Transmissao";
    call.server = "DFS61000.rdm4113700";
    call.args = {Variant::packet(QByteArray(200000, 'p')), Variant("001")};
    for (const char *token : {"certo", "errado"}) {
        call.token = QString::fromLatin1(token);
        const QByteArray bytes = Rpc::EncodeRequest(call) + Rpc::EncodeRequest(call);
        for (int chunk : {1, 7, 65536}) {
            if (chunk == 1 && call.token == "certo")
                continue; // a byte at a time through 400 KB adds nothing over 7
            Rpc::StreamReader reader(limits);
            reader.LimitUntilToken(4096, [](const QString &t) { return t == "certo"; });
            int got = 0;
            qsizetype fed = 0;
            try {
                for (; fed < bytes.size(); fed += chunk) {
                    reader.Feed(bytes.mid(fed, chunk));
                    Rpc::Message m;
                    while (reader.Next(m)) {
                        EXPECT_EQ(m.request.args, call.args);
                        ++got;
                    }
                }
            } catch (const EWireError &error) {
                EXPECT_NE(error.message().indexOf("4096 bytes"), -1) << error.message().toStdString();
            }
            if (call.token == "certo") {
                EXPECT_EQ(got, 2) << chunk;
                EXPECT_TRUE(reader.TokenAccepted());
            } else {
                EXPECT_EQ(got, 0) << chunk;
                EXPECT_LE(fed, 4096 + chunk) << chunk; // refused at the small limit
            }
        }
    }
}
