// XSD validation with libxml2 over the built-in official schemas.
#include "platform/nacional/Schemas.h"

#include "platform/nacional/NacionalError.h"
#include "platform/nacional/XmlRuntime.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <libxml/xmlschemas.h>

#include <mutex>

namespace nfse::nacional {

namespace {

constexpr char kResourceFolder[] = ":/nacional/schemas";

// libxml2 resolves xs:include and xs:import by file name, so the resource's files are
// written once per process into a private folder and parsed from there.
QString SchemaFolder()
{
    static std::once_flag once;
    static std::unique_ptr<QTemporaryDir> folder;
    static QString failure;
    std::call_once(once, [] {
        folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/nfse-nacional-xsd-XXXXXX"));
        if (!folder->isValid()) {
            failure = folder->errorString();
            return;
        }
        for (const QString &name : SchemaFiles()) {
            QFile source(QStringLiteral("%1/%2").arg(QLatin1String(kResourceFolder), name));
            QFile target(folder->filePath(name));
            if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly) ||
                target.write(source.readAll()) != source.size()) {
                failure = QStringLiteral("%1: %2").arg(name, target.errorString());
                return;
            }
        }
    });
    if (!failure.isEmpty())
        throw ENacionalError(QStringLiteral("Não foi possível preparar os esquemas XSD: %1").arg(failure));
    return folder->path();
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
    const QByteArray path = QFile::encodeName(QDir(SchemaFolder()).filePath(rootFileName));
    detail::ErrorCollector collector;
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(path.constData());
    if (parser) {
        m_schema->schema = xmlSchemaParse(parser);
        xmlSchemaFreeParserCtxt(parser);
    }
    if (!m_schema->schema)
        throw ENacionalError(QStringLiteral("Não foi possível carregar o esquema %1: %2")
                                 .arg(rootFileName, collector.messages.join(QStringLiteral("; "))));
}

XsdValidator::~XsdValidator() = default;

QStringList XsdValidator::Validate(const QByteArray &xml) const
{
    QStringList errors;
    const detail::DocPtr doc = detail::ParseXml(xml, &errors);
    if (!doc)
        return errors;
    detail::ErrorCollector collector;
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
    if (result != 0 && errors.isEmpty())
        errors << (collector.messages.isEmpty() ? QStringLiteral("Documento não confere com o esquema.")
                                                : collector.messages.join(QStringLiteral("; ")));
    return errors;
}

} // namespace nfse::nacional
