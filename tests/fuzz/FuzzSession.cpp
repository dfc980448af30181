// Fuzz target: the host's session file (an INI file) and the database group read
// from it. A value of the wrong form must end in ESessionError and leave the session
// as it was; whatever was accepted is within the documented ranges.
#include "tests/fuzz/SettingsFile.h"
#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/session/Session.h"

#include <QSettings>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzSettingsFile file(data, size);
    Session session;
    session.SetCompany(QStringLiteral("before"));
    try {
        session.LoadFromFile(file.Path());
    } catch (const ESessionError &) {
        if (session.Company() != QLatin1String("before") || !session.FilePath().isEmpty())
            std::abort();
        return 0;
    }
    if (session.ServerPort() < 1 || session.ServerPort() > 65535 || session.ActiveModule() < 0 ||
        session.ActiveModule() > 255 || session.CallTimeoutMs() < 1 || session.MaxMessageBytes() < 1024 ||
        !session.ProcessingDate().isValid() || !session.ProcessingDate(session.Branch()).isValid())
        std::abort();
    QSettings ini(file.Path(), QSettings::IniFormat);
    (void)nfse::db::TDatabaseSettings::FromSettings(&ini);
    return 0;
}
