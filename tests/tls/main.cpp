// Test runner of the TLS and secrets suites: a QApplication on the offscreen
// platform (the connection component waits in an event loop), a recording message
// presenter so that no box blocks, and the fixture database, released before the
// application goes.
#include "tests/tls/TlsBackend.h"

#include "platform/framework/gui/base/MessagePresenter.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {
std::unique_ptr<nfse_test::Backend> g_backend;
}

nfse_test::Backend &FixtureBackend()
{
    if (!g_backend) {
        nfse_test::BackendOptions options;
        options.fixture = nfse_test::SourceDir() + QStringLiteral("/tests/appserver/fixture");
        options.name = QStringLiteral("tls");
        options.startServer = false;
        g_backend = std::make_unique<nfse_test::Backend>(options);
    }
    return *g_backend;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    SetPresenter(std::make_unique<RecordingPresenter>());
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    g_backend.reset();
    return rc;
}
