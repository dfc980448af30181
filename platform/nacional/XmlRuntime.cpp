// One-time set-up of libxml2 and libxmlsec1, and the safe parsing of outside XML.
#include "platform/nacional/XmlRuntime.h"

#include "platform/nacional/NacionalError.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/xmlsec.h>

#include <mutex>

namespace nfse::nacional::detail {

namespace {

// Starts libxml2 and xmlsec once for the process and parses XML with the messages gathered in a
// list. An ErrorCollector points this thread's libxml2 handlers at itself, Collect appends to it,
// and its end puts the default handlers back. ParseXml runs InitXml first, then parses under a
// collector of its own.
void Collect(void *context, const xmlError *error)
{
    if (!context || !error)
        return;
    QString text = QString::fromUtf8(error->message ? error->message : "erro de XML").trimmed();
    if (error->line > 0)
        text = QStringLiteral("linha %1: %2").arg(error->line).arg(text);
    static_cast<ErrorCollector *>(context)->messages << text;
}

void Discard(void *, const char *, ...) {}

} // namespace

void InitXml()
{
    static std::once_flag once;
    // A failed start is kept and not tried again: later calls find the text and throw the same
    // error.
    static QString failure;
    std::call_once(once, [] {
        xmlInitParser();
        if (xmlSecInit() < 0)
            failure = QStringLiteral("xmlsec");
        else if (xmlSecCheckVersion() != 1)
            failure = QStringLiteral("versão da xmlsec incompatível");
        else if (xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0)
            failure = QStringLiteral("xmlsec-openssl");
        // xmlsec prints its failures on stderr by default; the callers report them
        // (XmlSignature.cpp collects them per thread).
        xmlSecErrorsSetCallback(nullptr);
    });
    if (!failure.isEmpty())
        throw ENacionalError(QStringLiteral("Não foi possível iniciar a biblioteca de assinatura XML (%1).").arg(failure));
}

ErrorCollector::ErrorCollector()
{
    xmlSetStructuredErrorFunc(this, reinterpret_cast<xmlStructuredErrorFunc>(&Collect));
    xmlSetGenericErrorFunc(nullptr, &Discard);
}

ErrorCollector::~ErrorCollector()
{
    // Back to libxml2's defaults, not to what was set before: collectors must not overlap on a
    // thread, or the outer one goes silent when the inner ends.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, nullptr);
}

DocPtr ParseXml(const QByteArray &xml, QStringList *errors)
{
    InitXml();
    ErrorCollector collector;
    DocPtr doc(xmlReadMemory(xml.constData(), int(xml.size()), "documento.xml", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOCDATA));
    if (errors) {
        *errors = collector.messages;
        if (!doc && errors->isEmpty())
            *errors << QStringLiteral("XML mal formado.");
    }
    // With a document that has no root refused here, callers may use the root without a null test,
    // as VerifyEnveloped does.
    if (doc && xmlDocGetRootElement(doc.get()) == nullptr) {
        if (errors)
            *errors << QStringLiteral("XML sem elemento raiz.");
        doc.reset();
    }
    return doc;
}

} // namespace nfse::nacional::detail
