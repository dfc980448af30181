#pragma once
// The official XSD files of the national NFS-e standard, version 1.00 (DPS, NFS-e,
// pedRegEvento, evento, their type files and the standard's own restricted
// xmldsig-core-schema), unchanged, built into the library as a Qt resource (see
// platform/nacional/schemas/README.md), and validation of documents against them.
// The schemas are read from the resource in memory (libxml2's entity loader, for
// their own URLs only); nothing is written to disk.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace nfse::nacional {

inline constexpr char kDpsSchema[] = "DPS_v1.00.xsd";
inline constexpr char kNfseSchema[] = "NFSe_v1.00.xsd";
inline constexpr char kPedRegEventoSchema[] = "pedRegEvento_v1.00.xsd";
inline constexpr char kEventoSchema[] = "evento_v1.00.xsd";
// The layout version every document of these schemas carries (versao="1.00").
inline constexpr char kLayoutVersion[] = "1.00";
// The namespace of the standard's documents.
inline constexpr char kNamespace[] = "http://www.sped.fazenda.gov.br/nfse";

// The names of the built-in schema files.
QStringList SchemaFiles();

class XsdValidator {
public:
    // Loads the schema rootFileName ("DPS_v1.00.xsd", "pedRegEvento_v1.00.xsd") and
    // what it includes; throws ENacionalError when it is not one of SchemaFiles() or
    // does not load. Thread-safe after construction.
    explicit XsdValidator(const QString &rootFileName);
    ~XsdValidator();
    XsdValidator(const XsdValidator &) = delete;
    XsdValidator &operator=(const XsdValidator &) = delete;

    // Empty when xml is valid; otherwise one line per libxml2 message ("linha 3: ...").
    // XML that does not parse gives the parser's messages.
    QStringList Validate(const QByteArray &xml) const;

private:
    struct Schema;
    std::unique_ptr<Schema> m_schema;
};

} // namespace nfse::nacional
