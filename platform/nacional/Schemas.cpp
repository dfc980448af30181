// XSD validation with libxml2 over the built-in official schemas.
#include "platform/nacional/Schemas.h"

#include "platform/nacional/NacionalError.h"
#include "platform/nacional/XmlRuntime.h"

#include <QDir>
#include <QFile>

#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlschemas.h>

#include <mutex>

namespace nfse::nacional {

namespace {

// Loads XSD files from the Qt resource into libxml2 and validates documents against them. The
// constructor installs LoadSchema as the process's entity loader, then parses the root schema by a
// URL of its own scheme; libxml2 comes back through LoadSchema for that file and for those it
// includes. Validate parses the document first and runs the loaded schema over it only when that
// succeeds, gathering the messages of either step in one list.
constexpr char kResourceFolder[] = ":/nacional/schemas";
// The schemas are read from the resource through libxml2's entity loader under this
// URL scheme, so xs:include and xs:import resolve among them, nothing is written to
// disk and nothing else is reached.
constexpr char kScheme[] = "nacional-xsd:/";

// Set once in InstallLoader, before LoadSchema is in place, and only read afterwards.
xmlExternalEntityLoader g_nextLoader = nullptr;

xmlParserInputPtr LoadSchema(const char *url, const char *id, xmlParserCtxtPtr context)
{
    if (!url || qstrncmp(url, kScheme, sizeof kScheme - 1) != 0)
        return g_nextLoader ? g_nextLoader(url, id, context) : nullptr;
    const QString name = QString::fromUtf8(url + sizeof kScheme - 1);
    QFile file(QStringLiteral("%1/%2").arg(QLatin1String(kResourceFolder), name));
    // Schema names are flat, so one with a slash is refused like one not in the resource; null
    // tells libxml2 that the load failed.
    if (name.contains(u'/') || !file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll(); // the buffer below keeps its own copy
    xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateMem(bytes.constData(), int(bytes.size()), XML_CHAR_ENCODING_NONE);
    if (!buffer)
        return nullptr;
    xmlParserInputPtr input = xmlNewIOInputStream(context, buffer, XML_CHAR_ENCODING_NONE);
    if (!input) {
        xmlFreeParserInputBuffer(buffer);
        return nullptr;
    }
    // The URL is the base for relative includes, so a file included by DPS_v1.00.xsd is asked for
    // under the same scheme. libxml2 frees this copy with the input.
    input->filename = reinterpret_cast<const char *>(xmlStrdup(reinterpret_cast<const xmlChar *>(url)));
    return input;
}

void InstallLoader()
{
    static std::once_flag once;
    // A second run would save LoadSchema as its own next loader, and a URL of another scheme would
    // then recurse without end.
    std::call_once(once, [] {
        g_nextLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(&LoadSchema);
    });
}

} // namespace

QStringList SchemaFiles()
{
    return QDir(QLatin1String(kResourceFolder)).entryList({QStringLiteral("*.xsd")}, QDir::Files, QDir::Name);
}

struct XsdValidator::Schema {
    xmlSchemaPtr schema = nullptr;
    ~Schema()
    {
        if (schema)
            xmlSchemaFree(schema);
    }
};

XsdValidator::XsdValidator(const QString &rootFileName) : m_schema(std::make_unique<Schema>())
{
    detail::InitXml();
    if (!SchemaFiles().contains(rootFileName))
        throw ENacionalError(QStringLiteral("Esquema XSD desconhecido: %1.").arg(rootFileName));
    InstallLoader();
    const QByteArray url = QByteArray(kScheme) + rootFileName.toUtf8();
    detail::ErrorCollector collector;
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(url.constData());
    if (parser) {
        m_schema->schema = xmlSchemaParse(parser);
        xmlSchemaFreeParserCtxt(parser);
    }
    if (!m_schema->schema)
        throw ENacionalError(QStringLiteral("Não foi possível carregar o esquema %1: %2")
                                 .arg(rootFileName, collector.messages.join(QStringLiteral("; "))));
}

// Defined here because Schema is complete only in this file, and unique_ptr needs that to delete
// it.
XsdValidator::~XsdValidator() = default;

QStringList XsdValidator::Validate(const QByteArray &xml) const
{
    QStringList errors;
    const detail::DocPtr doc = detail::ParseXml(xml, &errors);
    if (!doc)
        return errors;
    detail::ErrorCollector collector;
    // A context per call keeps the errors apart, so several threads can share the one schema,
    // which validation only reads.
    xmlSchemaValidCtxtPtr context = xmlSchemaNewValidCtxt(m_schema->schema);
    if (!context)
        return {QStringLiteral("Não foi possível validar o documento (memória).")};
    xmlSchemaSetValidStructuredErrors(
        context,
        [](void *sink, xmlErrorPtr error) {
            if (!error)
                return;
            QString text = QString::fromUtf8(error->message ? error->message : "erro de validação").trimmed();
            if (error->line > 0)
                text = QStringLiteral("linha %1: %2").arg(error->line).arg(text);
            static_cast<QStringList *>(sink)->append(text);
        },
        &errors);
    const int result = xmlSchemaValidateDoc(context, doc.get());
    xmlSchemaFreeValidCtxt(context);
    // An empty list means valid to the caller, so a failure that reported nothing through the
    // handler must still leave a line.
    if (result != 0 && errors.isEmpty())
        errors << (collector.messages.isEmpty() ? QStringLiteral("Documento não confere com o esquema.")
                                                : collector.messages.join(QStringLiteral("; ")));
    return errors;
}

} // namespace nfse::nacional
