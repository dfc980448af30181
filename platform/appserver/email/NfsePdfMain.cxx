// nfse-pdf: draws the PDF of one NFS-e for a headless process. Reads the document
// (NfsePdf::Serialize) on standard input, writes the PDF on standard output; exit 1
// with a Portuguese message on standard error when it cannot.
#include "platform/appserver/email/NfsePdf.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // Fonts only, never a window: the offscreen platform needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QFile in, out;
    if (!in.open(stdin, QIODevice::ReadOnly) || !out.open(stdout, QIODevice::WriteOnly))
        return 1;
    bool ok = false;
    const NfseDocument doc = NfsePdf::Deserialize(in.readAll(), &ok);
    if (!ok) {
        std::fputs("documento da NFS-e ilegível na entrada.\n", stderr);
        return 1;
    }
    try {
        const QByteArray pdf = NfsePdf::RenderHere(doc);
        return out.write(pdf) == pdf.size() && out.flush() ? 0 : 1;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
