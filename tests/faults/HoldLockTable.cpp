// Preloaded into a server under test: the first time its settling thread ("recovery")
// takes the mutex of a database's lock table (the shared file fb_lock_* that the
// embedded engine maps in every process on that database), it says "lock-table-held"
// on standard error and keeps the mutex for a while. A server ended in that moment is
// ended inside the lock table every time, instead of once in hundreds of quick stops;
// the engine's mutexes are not robust, so one killed there leaves the table locked for
// every other process on the file.
#include "tests/faults/PreloadSupport.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_held{false};

using preload::Say;
using preload::SleepMs;

bool OnSettlingThread()
{
    char name[17] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    return std::strcmp(name, "recovery") == 0;
}

bool ProcessShared(const pthread_mutex_t *mutex)
{
    // glibc keeps the pshared attribute in the mutex's kind (PTHREAD_MUTEX_PSHARED_BIT).
    return (mutex->__data.__kind & 128) != 0;
}

// Whether address lies in a mapping of a lock-table file. Reads /proc/self/maps with
// plain system calls: no allocation, no stdio lock, from inside a mutex call. One
// thread at a time (the engine's threads started from the settling one share its
// name): another one waits for its turn rather than miss the lock table, which on a
// loaded machine could leave the test without its moment. The one reading takes no
// lock meanwhile, so the wait always ends.
bool InLockTable(const void *address)
{
    static std::atomic_flag busy = ATOMIC_FLAG_INIT;
    static char maps[1 << 20];
    while (busy.test_and_set(std::memory_order_acquire))
        ::sched_yield();
    struct Release {
        ~Release() { busy.clear(std::memory_order_release); }
    } release;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t size = 0;
    for (ssize_t got; size < sizeof maps - 1 && (got = ::read(fd, maps + size, sizeof maps - 1 - size)) > 0;)
        size += size_t(got);
    ::close(fd);
    maps[size] = '\0';
    const unsigned long at = reinterpret_cast<unsigned long>(address);
    for (char *line = maps; *line;) {
        char *end = std::strchr(line, '\n');
        if (end)
            *end = '\0';
        char *rest = nullptr;
        const unsigned long from = std::strtoul(line, &rest, 16);
        const unsigned long to = *rest == '-' ? std::strtoul(rest + 1, nullptr, 16) : 0;
        if (at >= from && at < to)
            return std::strstr(line, "/fb_lock_") != nullptr;
        if (!end)
            break;
        line = end + 1;
    }
    return false;
}

} // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t *mutex)
{
    using Lock = int (*)(pthread_mutex_t *);
    static const Lock real = reinterpret_cast<Lock>(::dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    const int result = real(mutex);
    if (result == 0 && !g_held.load(std::memory_order_relaxed) && ProcessShared(mutex) && OnSettlingThread()
        && InLockTable(mutex) && !g_held.exchange(true)) {
        Say("lock-table-held\n");
        SleepMs(3000);
    }
    return result;
}
