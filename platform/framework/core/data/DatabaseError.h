#pragma once
// The error of the data layer: a data set, field, filter or data packet that cannot
// do what it was asked. what() is a Portuguese sentence for the error box
// ("Campo 'X' não encontrado."); whoever raises it leaves the data set as it was.
#include <QString>

#include <stdexcept>

class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};
