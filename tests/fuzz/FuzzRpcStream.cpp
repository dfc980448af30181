// Fuzz target: the RPC stream reader as both ends use it (the server reading
// requests, the connection reading responses and unwrapping results). The input is
// fed in chunks whose sizes come from its first byte, so message boundaries fall
// anywhere; a stream that cannot be trusted must end in EWireError. With the first
// byte's high bit the reader is guarded as the server guards a connection without a
// token: until a header with the token "t" it must never hold more than the small
// limit, nor hand out a message above it.
#include "contracts/AppServer.h"
#include "platform/framework/core/net/RpcMessage.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t chunk = size_t(data[0] % 17) + 1;
    const bool guarded = (data[0] & 0x80) != 0;
    ++data;
    --size;
    Wire::Limits limits;
    limits.maxMessageBytes = 1 << 20;
    constexpr qint64 Small = 4096;
    Rpc::StreamReader reader(limits);
    if (guarded)
        reader.LimitUntilToken(Small, [](const QString &token) { return token == QLatin1String("t"); });
    try {
        for (size_t at = 0; at < size; at += chunk) {
            const size_t n = size - at < chunk ? size - at : chunk;
            reader.Feed(reinterpret_cast<const char *>(data + at), qsizetype(n));
            if (guarded && !reader.TokenAccepted() && reader.Pending() > Small)
                std::abort();
            Rpc::Message message;
            while (reader.Next(message)) {
                if (guarded && !reader.TokenAccepted() && message.size > Small)
                    std::abort();
                if (!message.invalid.isEmpty())
                    continue;
                // A message that was read must be written and read back alike.
                const QByteArray echo = message.type == Rpc::TypeRequest ? Rpc::EncodeRequest(message.request)
                                                                         : Rpc::EncodeResponse(message.response);
                Rpc::StreamReader again(limits);
                again.Feed(echo);
                Rpc::Message copy;
                if (!again.Next(copy) || !copy.invalid.isEmpty() || copy.type != message.type ||
                    again.Pending() != 0)
                    std::abort();
                if (message.type == Rpc::TypeResponse) {
                    bool failed = false;
                    Variant payload;
                    AppServer::Unwrap(message.response.result, failed, payload);
                }
                message = {};
            }
        }
    } catch (const EWireError &) {
    }
    return 0;
}
