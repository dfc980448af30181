#pragma once
// The NFS-e as a one-page A4 PDF, drawn with Qt's QPdfWriter: the municipality's
// heading, number, verification code and dates, provider and client blocks, the
// service and its value. Needs a QGuiApplication (fonts); any thread may call it.
#include "NfseDocument.h"

#include <QByteArray>

#include <stdexcept>

// The PDF could not be made; what() is Portuguese.
class EPdfFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace NfsePdf {
QByteArray Render(const NfseDocument &doc);
// "NFSe-<number>.pdf", with only letters, digits and dashes from the number.
QString FileName(const NfseDocument &doc);
} // namespace NfsePdf
