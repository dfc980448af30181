// GZip and Base64 framing with zlib and Qt.
#include "platform/nacional/Framing.h"

#include "platform/nacional/NacionalError.h"

#include <zlib.h>

namespace nfse::nacional {

// Packs an XML document into GZip and Base64 text and unpacks such text again, in memory and with
// no state between calls. Packing is a single deflate into a buffer sized beforehand. Unpacking
// checks the input in layers, first Base64, then the GZip header, then the compressed data, and
// inflates in chunks so that the size limit can stop it early.
QByteArray GzipBase64(const QByteArray &xml)
{
    z_stream stream{};
    // 15 + 16: a gzip header and trailer, not the bare zlib format.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ENacionalError(QStringLiteral("Não foi possível compactar o documento (zlib)."));
    // deflateBound gives the most the output can take, so one call with Z_FINISH must reach the
    // end; any other result is a failure.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(xml.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(xml.constData()));
    stream.avail_in = uInt(xml.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const qsizetype written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw ENacionalError(QStringLiteral("Não foi possível compactar o documento (zlib)."));
    out.truncate(written);
    return out.toBase64();
}

QByteArray FromGzipBase64(const QByteArray &text)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty())
        throw ENacionalError(QStringLiteral("Documento vazio: esperava-se XML compactado com GZip em Base64."));
    const auto decoded = QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw ENacionalError(QStringLiteral("Documento não está em Base64 válido."));
    const QByteArray &packed = *decoded;
    // A GZip header takes at least 10 bytes and the trailer 8; 1f 8b is the format's signature.
    if (packed.size() < 18 || quint8(packed[0]) != 0x1f || quint8(packed[1]) != 0x8b)
        throw ENacionalError(QStringLiteral("Documento não está compactado com GZip."));

    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        throw ENacionalError(QStringLiteral("Não foi possível descompactar o documento (zlib)."));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    stream.avail_in = uInt(packed.size());
    QByteArray out;
    char chunk[16384];
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof chunk;
        // The whole input is given at once, so a truncated stream runs dry and inflate answers
        // Z_BUF_ERROR, which ends the loop as an error instead of spinning.
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            inflateEnd(&stream);
            throw ENacionalError(QStringLiteral("Conteúdo GZip inválido ou truncado."));
        }
        out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
        // Tested after each chunk, so the output passes the limit by at most 16384 bytes before it
        // is refused.
        if (out.size() > kMaxDocumentBytes) {
            inflateEnd(&stream);
            throw ENacionalError(QStringLiteral("Documento descompactado maior que o limite de %1 bytes.")
                                     .arg(kMaxDocumentBytes));
        }
    }
    // Bytes after the end of the first GZip member, a second member included, are refused.
    const bool trailing = stream.avail_in != 0;
    inflateEnd(&stream);
    if (trailing)
        throw ENacionalError(QStringLiteral("Dados a mais depois do conteúdo GZip."));
    return out;
}

} // namespace nfse::nacional
