// The database, server and session of the screen suites; see ScreenEnvironment.h.
#include "tests/support/ScreenEnvironment.h"

namespace screens {

namespace {
Environment *instance = nullptr;
}

Environment &Environment::Get()
{
    if (!instance)
        instance = new Environment;
    return *instance;
}

Environment::Environment()
{
    nfse_test::BackendOptions options;
    options.fixture = nfse_test::SourceDir() + QStringLiteral("/tests/screens/fixture");
    options.name = QStringLiteral("screens");
    // The suites read the rows as the fixture stores them: the server's own settling
    // would turn its "Transmitida" row pending at start.
    options.serverSettings = {{QStringLiteral("gateway/recoveryseconds"), QStringLiteral("0")}};
    m_backend = std::make_unique<nfse_test::Backend>(options);
}

void Environment::Shutdown()
{
    delete instance;
    instance = nullptr;
}

void Environment::UseRealServer() const { UseServerAt(ServerPort()); }

void Environment::UseServerAt(quint16 port) { nfse_test::UseServerAt(port); }

} // namespace screens
