#pragma once
// The one error of the national standard's library: every failure (bad framing, a
// schema that does not load, a certificate that cannot be read, a signature that
// cannot be made) throws it with a message in Portuguese meant for the user.
#include <QString>

#include <stdexcept>

namespace nfse::nacional {

class ENacionalError : public std::runtime_error {
public:
    explicit ENacionalError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

} // namespace nfse::nacional
