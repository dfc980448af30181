#pragma once
// The one value type that crosses the module's boundaries: the host's parameter to
// IniProc, the arguments of server calls and what the server answers. Empty
// (unassigned) and Null are distinct values, as the host's calling convention
// requires; a data packet travels as an opaque value of its own kind.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <initializer_list>
#include <stdexcept>
#include <variant>

// Raised when a variant is read as something it cannot be converted to (an element
// of a value that is not an array, a text that is no number...). The message is in
// Portuguese because it reaches the user through the error box.
class EVariantError : public std::runtime_error {
public:
    explicit EVariantError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

class Variant;
using VariantArray = QList<Variant>;

// The encoded bytes of a data packet (see docs/data-packet.md). Kept apart from
// plain binary so that a receiver knows it may load it into a data set.
struct DataPacket {
    QByteArray bytes;
    bool operator==(const DataPacket &other) const = default;
};

class Variant {
public:
    enum class Kind { Empty, Null, String, Int, Double, Bool, DateTime, Array, Packet };

    Variant() = default; // Empty
    Variant(const QString &text) : m_value(text) {}
    Variant(const char *text) : m_value(QString::fromUtf8(text)) {}
    Variant(int number) : m_value(qint64(number)) {}
    Variant(qint64 number) : m_value(number) {}
    Variant(double number) : m_value(number) {}
    Variant(bool flag) : m_value(flag) {}
    Variant(const QDateTime &moment) : m_value(moment) {}
    Variant(const VariantArray &items) : m_value(items) {}
    Variant(const DataPacket &packet) : m_value(packet) {}

    static Variant null();
    static Variant array(std::initializer_list<Variant> items);
    static Variant packet(const QByteArray &bytes) { return Variant(DataPacket{bytes}); }

    Kind kind() const;
    bool isEmpty() const { return kind() == Kind::Empty; }
    bool isNull() const { return kind() == Kind::Null; }
    // Empty or Null: a value that holds nothing.
    bool isUnassigned() const { return isEmpty() || isNull(); }
    bool isArray() const { return kind() == Kind::Array; }
    bool isPacket() const { return kind() == Kind::Packet; }

    // Text of the value as the host shows it: Empty and Null give "", integers in
    // decimal, floats with the Brazilian decimal comma and no grouping, booleans
    // "True"/"False", a date-time "dd/mm/yyyy" when its time is midnight, else
    // "dd/mm/yyyy hh:mm:ss". An array or a packet has no text: EVariantError.
    QString toString() const;
    // Numbers: integers and floats as they are, a text parsed (either decimal
    // separator), a boolean as 0/1 (-1 for True in the host's convention is not
    // kept: True is 1). Empty gives 0; Null and anything else raise EVariantError.
    qint64 toInt() const;
    double toDouble() const;
    bool toBool() const;
    // A date-time as it is; a text in "dd/mm/yyyy[ hh:mm[:ss]]" or ISO 8601 form.
    // Empty gives an invalid QDateTime; anything else raises EVariantError.
    QDateTime toDateTime() const;
    const VariantArray &toArray() const;  // EVariantError unless an array
    VariantArray &toArray();
    const QByteArray &toPacket() const;   // EVariantError unless a data packet

    // Array access, zero based as the host's one-dimensional arrays are here.
    int count() const { return isArray() ? int(toArray().size()) : 0; }
    const Variant &operator[](int index) const;
    Variant &operator[](int index);

    bool operator==(const Variant &other) const = default;

    // Short description for logs and error texts: the kind, never the content.
    QString kindName() const;

private:
    struct NullTag {
        bool operator==(const NullTag &) const = default;
    };
    using Storage = std::variant<std::monostate, NullTag, QString, qint64, double, bool,
                                 QDateTime, VariantArray, DataPacket>;
    explicit Variant(Storage value) : m_value(std::move(value)) {}
    Storage m_value;
};
