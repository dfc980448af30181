// Fuzz target: the MessagePack form of a Variant. Malformed, truncated or too deep
// input must end in EWireError; a value that was read must encode to bytes that read
// back as the same value.
#include "platform/framework/core/net/WireCodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Wire::Limits limits;
    limits.maxMessageBytes = 1 << 20;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    Variant value;
    try {
        value = Wire::DecodeVariant(bytes, limits);
    } catch (const EWireError &) {
        return 0;
    }
    const QByteArray encoded = Wire::EncodeVariant(value);
    Variant again;
    try {
        again = Wire::DecodeVariant(encoded);
    } catch (const EWireError &) {
        std::abort();
    }
    if (Wire::EncodeVariant(again) != encoded)
        std::abort();
    return 0;
}
