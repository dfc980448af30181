// Fuzz target: the CSV reader of the fixture files. A quote left open or text after
// a closing quote must end in ECsvError; every record read has at least one field
// and a line number that never goes back.
#include "platform/database/Csv.h"

#include <cstdint>
#include <cstdlib>

using nfse::dbtools::ECsvError;
using nfse::dbtools::TCsvReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    TCsvReader reader(text, QStringLiteral("FUZZ.csv"));
    int line = 0;
    try {
        // Each record consumes at least one character, so this ends.
        for (int guard = 0; guard <= text.size() + 1; ++guard) {
            const auto record = reader.Next();
            if (!record)
                return 0;
            if (record->Fields.isEmpty() || record->Line < line)
                std::abort();
            line = record->Line;
        }
    } catch (const ECsvError &) {
        return 0;
    }
    // More records than characters: the reader is not advancing.
    std::abort();
}
