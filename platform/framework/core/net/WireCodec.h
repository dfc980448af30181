#pragma once
// The wire form of a Variant, shared by the connection and the application server:
// MessagePack with three extension types so that nothing is lost in transit (Empty
// apart from Null, date-times exact to the millisecond with their kind of time (local, UTC or offset), data
// packets as their own kind). docs/protocol.md describes the bytes.
#include "platform/framework/core/variant/Variant.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

// A message that cannot be read or written: malformed, truncated, too large or too
// deep. The text is in Portuguese because it may reach the user.
class EWireError : public std::runtime_error {
public:
    explicit EWireError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

namespace Wire {

// MessagePack extension type codes of the Variant kinds that MessagePack lacks.
enum ExtType : signed char { ExtEmpty = 1, ExtDateTime = 2, ExtPacket = 3 };

// Limits a reader applies to one message. Defaults suit the module's calls; the
// connection and the server take maxMessageBytes from their settings.
struct Limits {
    qint64 maxMessageBytes = 64 * 1024 * 1024;
    int maxDepth = 32;          // nesting of arrays and maps
    int maxArrayItems = 65536;  // items of one array (a packet travels as one blob)
    int maxMapItems = 64;
};

// Appends the MessagePack form of `value` to `out`.
void AppendVariant(QByteArray &out, const Variant &value);
QByteArray EncodeVariant(const Variant &value);

// Reads one whole value from `bytes`; EWireError when the bytes are not exactly one
// well-formed value within `limits`.
Variant DecodeVariant(const QByteArray &bytes, const Limits &limits = {});

} // namespace Wire
