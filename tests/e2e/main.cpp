// Test runner of the end-to-end suite: the programs under test run as processes of
// their own; this one only makes their database, reads it afterwards and shuts its own
// embedded engine down before it returns.
#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The roads are a clerk's day, 18/12/2026, the day the demo fixture and the session
// describe: every program a road starts runs on that day's clock (libfaketime, from
// the faketime package), so NFS-e numbers, late-RPS checks and dates of documents are
// the same whatever day the suite runs.
void PinTheRoadsDay()
{
    const QByteArray library = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!QFile::exists(QString::fromLatin1(library))) {
        std::fprintf(stderr, "libfaketime não encontrada (%s): instale o pacote faketime.\n", library.constData());
        std::exit(2);
    }
    qputenv("LD_PRELOAD", library);
    qputenv("FAKETIME", "@2026-12-18 09:30:00");
    // Timers and timeouts keep real time; the preload comes before the sanitizer's runtime.
    qputenv("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
}

} // namespace

int main(int argc, char **argv)
{
    PinTheRoadsDay();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    nfse::db::ShutdownFirebird();
    return result;
}
