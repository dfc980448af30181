// Fuzz target: the application server's settings file. A bad value must end in
// ESettingsError; whatever was accepted is within the documented ranges.
#include "tests/fuzz/SettingsFile.h"
#include "platform/appserver/ServerSettings.h"

#include <QHostAddress>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The token must come from the file here, so that reading it is exercised.
    static const bool cleared = qunsetenv("NFSE_APPSERVER_TOKEN");
    (void)cleared;
    const FuzzSettingsFile file(data, size);
    ServerSettings settings;
    try {
        settings = ServerSettings::Load(file.Path());
    } catch (const ESettingsError &) {
        return 0;
    }
    if (QHostAddress(settings.listenAddress).isNull() || settings.workers < 1 || settings.workers > 64 ||
        settings.maxConnections < 1 || settings.maxMessageBytes < (1 << 20) ||
        // The door's guards: the small limit within the full one, room for one whole
        // message in the bound of all connections, and no guard switched off.
        settings.preAuthMessageBytes < 1024 || settings.preAuthMessageBytes > settings.maxMessageBytes ||
        settings.maxBufferedBytes < settings.maxMessageBytes || settings.authTimeoutMs < 1000 ||
        settings.maxPerAddress < 1 || settings.maxProtocolErrors < 1 || settings.logLinesPerSecond < 1 ||
        settings.Secret(QStringLiteral("server/token"), "NFSE_APPSERVER_TOKEN").isEmpty())
        std::abort();
    return 0;
}
