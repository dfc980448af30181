#include "tests/support/PinnedDay.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace nfse_test {

void RunOnTheDay(char **argv, const QDateTime &when)
{
    if (qEnvironmentVariableIsSet("NFSE_TEST_PINNED_DAY"))
        return;
    const char *library = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (access(library, R_OK) != 0) {
        std::fprintf(stderr, "libfaketime não encontrada (%s): instale o pacote faketime.\n", library);
        std::exit(2);
    }
    // An offset rather than a fixed start: a program started later (or restarted
    // after a kill) sees the same clock as those started before it.
    // The offset is from the real clock, read past any preloaded clock of an outer run.
    struct timespec real {};
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &real);
    const qint64 offset = when.toSecsSinceEpoch() - qint64(real.tv_sec);
    qputenv("FAKETIME", QByteArray(offset >= 0 ? "+" : "") + QByteArray::number(offset));
    qputenv("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    qputenv("LD_PRELOAD", library);
    // The preload comes before the sanitizer's runtime in the library list.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    qputenv("NFSE_TEST_PINNED_DAY", when.toString(Qt::ISODate).toUtf8());
    execv("/proc/self/exe", argv);
    std::perror("execv");
    std::exit(2);
}

} // namespace nfse_test
