#pragma once
// The reasons an NFS-e can be cancelled for, as the cancellation dialog offers them
// and the server records them: the municipality's code and the text ("01 - Erro na
// Emissão"). The municipality has no reason 03.
#include <QString>
#include <QStringList>

#include <iterator>

namespace CancelReason {

struct Reason {
    const char *code;
    const char *text; // UTF-8, beginning with the code
};

inline constexpr Reason Reasons[] = {
    {"01", "01 - Erro na Emissão"},
    {"02", "02 - Serviço não Prestado"},
    {"04", "04 - Duplicidade da Nota"},
};

// Every reason's text, in order: the dialog's choices.
inline QStringList Texts()
{
    QStringList texts;
    for (const Reason &reason : Reasons)
        texts << QString::fromUtf8(reason.text);
    return texts;
}

// The text of a code; empty for a code that is not a reason.
inline QString TextOf(const QString &code)
{
    for (const Reason &reason : Reasons)
        if (code == QLatin1String(reason.code))
            return QString::fromUtf8(reason.text);
    return {};
}

} // namespace CancelReason
