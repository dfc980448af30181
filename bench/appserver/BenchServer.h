#pragma once
// What the app server's benchmarks share: their server started or the reason it was
// not on standard error, and the options of a client that lists large packets.
#include "tests/appserver/AppServerProcess.h"

#include "platform/framework/core/net/RpcClient.h"

#include <cstdio>

inline bool StartBenchServer(AppServerProcess &server)
{
    if (server.Start(120000))
        return true;
    std::fprintf(stderr, "nfse-appserver não iniciou (%s): %s\n", qPrintable(AppServerProgram()),
                 qPrintable(server.Output()));
    return false;
}

inline RpcClient::Options BenchClientOptions()
{
    RpcClient::Options o;
    o.token = AppServerProcess::Token();
    o.caller = QStringLiteral("bench@local");
    o.callTimeoutMs = 600000;
    o.maxMessageBytes = qint64(256) << 20;
    return o;
}
