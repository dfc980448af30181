#pragma once
// The failure of a server call or connection: refused, lost, timed out, or an
// answer that does not follow the protocol. what() is a Portuguese text for the
// error box.
#include <QString>

#include <stdexcept>

class ENetError : public std::runtime_error {
public:
    explicit ENetError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};
