#pragma once
// The NFS-e as a one-page A4 PDF, drawn with Qt's QPdfWriter: the municipality's
// heading, number, verification code (and print link for production) and dates,
// provider and client blocks, the service and its value. An NFS-e without fiscal
// value (any environment but production) carries "SEM VALOR FISCAL" and the
// environment's name in large red type above and below. Drawing needs Qt Gui's fonts: in a process with a
// QGuiApplication it draws in place (any thread); a headless process, such as the
// application server, has the small program nfse-pdf beside it draw the page.
#include "platform/appserver/email/NfseDocument.h"

#include <QByteArray>

#include <stdexcept>

// The PDF could not be made; what() is Portuguese.
class EPdfFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace NfsePdf {
// Throws EPdfFailure when the page cannot be made.
QByteArray Render(const NfseDocument &doc);
// Draws in this process; needs a QGuiApplication.
QByteArray RenderHere(const NfseDocument &doc);
// The document as nfse-pdf reads it on its standard input, and back.
QByteArray Serialize(const NfseDocument &doc);
NfseDocument Deserialize(const QByteArray &bytes, bool *ok);
// "NFSe-<number>.pdf", with only letters, digits and dashes from the number.
QString FileName(const NfseDocument &doc);
} // namespace NfsePdf
