// Writes the binary seeds of the fuzz targets with the real encoders:
//   fuzz_seeds <corpus folder>
// fills <corpus>/fuzz_datapacket, fuzz_wire and fuzz_rpc_stream. The text seeds
// (filters, CSV, settings files) are kept as they are in the repository.
#include "contracts/AppServer.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/net/RpcMessage.h"
#include "platform/framework/core/net/WireCodec.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

bool Write(const QString &folder, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray InvoicePacket()
{
    DataPacketWriter writer({{"CDFILIAL", ftString, 4},
                             {"NRLANCTONF", ftInteger, 0},
                             {"VALOR", ftFloat, 0},
                             {"DATA", ftDateTime, 0},
                             {"IDCHECK", ftBoolean, 0}});
    writer.AddRow({"0001", 12, 1234.5, QDateTime(QDate(2026, 1, 5), QTime(10, 30)), true});
    writer.AddRow({"çã", Variant::null(), -0.25, Variant::null(), false});
    return writer.Bytes();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "uso: fuzz_seeds <pasta do corpus>\n");
        return 2;
    }
    const QString corpus = QString::fromLocal8Bit(argv[1]);
    bool ok = true;

    const QString packets = corpus + QStringLiteral("/fuzz_datapacket");
    ok &= Write(packets, QStringLiteral("invoices.bin"), InvoicePacket());
    ok &= Write(packets, QStringLiteral("empty.bin"), DataPacketWriter({{"A", ftString, 1}}).Bytes());

    const QString wire = corpus + QStringLiteral("/fuzz_wire");
    const Variant all = Variant::array({Variant::null(), Variant(), Variant(true), Variant(-7),
                                        Variant(qint64(1) << 40), Variant(2.5), Variant(QStringLiteral("Londrina")),
                                        Variant(QDateTime(QDate(2026, 1, 5), QTime(10, 30, 0, 125))),
                                        Variant(QDateTime(QDate(2026, 1, 5), QTime(10, 30), Qt::UTC)),
                                        Variant::packet(InvoicePacket())});
    ok &= Write(wire, QStringLiteral("kinds.bin"), Wire::EncodeVariant(all));
    ok &= Write(wire, QStringLiteral("nested.bin"),
                Wire::EncodeVariant(Variant::array({Variant::array({Variant::array({Variant(1)})})})));

    const QString rpc = corpus + QStringLiteral("/fuzz_rpc_stream");
    Rpc::Request request;
    request.msgid = 1;
    request.method = QString::fromLatin1(AppServer::Method::GetNotaFiscal);
    request.server = QString::fromLatin1(AppServer::ServerName);
    request.token = QStringLiteral("token");
    request.caller = QStringLiteral("OPER@estacao");
    request.args = {Variant(QStringLiteral("0001")), Variant(QDateTime(QDate(2026, 1, 1), QTime(0, 0)))};
    Rpc::Response success;
    success.msgid = 1;
    success.result = AppServer::WrapResult(Variant::packet(InvoicePacket()));
    Rpc::Response failure;
    failure.msgid = 2;
    failure.result = AppServer::WrapFailure(QStringLiteral("Falha na transmissão."));
    Rpc::Response transport;
    transport.msgid = 3;
    transport.error = QStringLiteral("Método desconhecido.");
    // The first byte of an input chooses the chunk size of the feeding.
    ok &= Write(rpc, QStringLiteral("request.bin"), QByteArray(1, '\x04') + Rpc::EncodeRequest(request));
    ok &= Write(rpc, QStringLiteral("responses.bin"),
                QByteArray(1, '\x00') + Rpc::EncodeResponse(success) + Rpc::EncodeResponse(failure) +
                    Rpc::EncodeResponse(transport));
    ok &= Write(rpc, QStringLiteral("mixed.bin"),
                QByteArray(1, '\x10') + Rpc::EncodeRequest(request) + Rpc::EncodeResponse(success));
    // Guarded (high bit): a large call with the token that opens the limit, then one
    // with a wrong token; and headers that declare huge lengths.
    Rpc::Request opened = request;
    opened.token = QStringLiteral("t");
    opened.args = {Variant::packet(QByteArray(20000, 'p'))};
    ok &= Write(rpc, QStringLiteral("guarded-token.bin"),
                QByteArray(1, '\x85') + Rpc::EncodeRequest(opened) + Rpc::EncodeRequest(request));
    ok &= Write(rpc, QStringLiteral("guarded-huge.bin"),
                QByteArray(1, '\x83') + QByteArray("\x94\x00\x01\xa1M\x92\x80\x91\xdb\xff\xff\xff\xff", 13));
    if (!ok) {
        std::fprintf(stderr, "não foi possível gravar as sementes em %s\n", argv[1]);
        return 1;
    }
    return 0;
}
