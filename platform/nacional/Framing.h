#pragma once
// The framing of XML documents in the national API's JSON: GZip-compressed, then
// Base64 (dpsXmlGZipB64, nfseXmlGZipB64, pedidoRegistroEventoXmlGZipB64...).
#include <QByteArray>

namespace nfse::nacional {

// Largest document FromGzipBase64 gives back: a DPS or an NFS-e is a few kilobytes,
// so anything bigger is a compression bomb or not one of ours.
inline constexpr qsizetype kMaxDocumentBytes = 4 * 1024 * 1024;

QByteArray GzipBase64(const QByteArray &xml);
// Throws ENacionalError on text that is not Base64, not GZip, truncated, or whose
// content is larger than kMaxDocumentBytes.
QByteArray FromGzipBase64(const QByteArray &text);

} // namespace nfse::nacional
