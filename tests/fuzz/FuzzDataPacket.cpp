// Fuzz target: the data packet reader, alone and through a client data set that
// takes its fields from the packet and hands it back. Corrupt input must end in
// EDatabaseError; a packet that was accepted must survive the round trip.
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataPacket.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    DataPacketReader::Content content;
    try {
        content = DataPacketReader::ReadAll(QByteArrayView(bytes));
    } catch (const EDatabaseError &) {
        return 0;
    }
    TClientDataSet cds;
    try {
        cds.SetData(Variant::packet(bytes));
    } catch (const EDatabaseError &) {
        // The reader accepted these bytes; the data set must accept them too.
        std::abort();
    }
    const DataPacketReader::Content again = DataPacketReader::ReadAll(cds.Data());
    if (again.fields.size() != content.fields.size() || again.rows.size() != content.rows.size())
        std::abort();
    return 0;
}
