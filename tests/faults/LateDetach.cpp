// Preloaded into a server under test: widens the window in which a thread other than
// the main one detaches from the database at the end of the process. Each such detach
// waits a while before it reaches the client library, and the process's exit waits
// for the detaches still waiting, so a detach that comes only after main() has
// returned (when the client library is already shut down) is seen every time: it
// writes "detach-after-exit" on standard error, or crashes inside the library.
#include "tests/faults/PreloadSupport.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_exiting{false};
std::atomic<int> g_waiting{0};

using preload::Say;
using preload::SleepMs;

// Runs at exit, after main() has returned.
__attribute__((destructor)) void AtExit()
{
    g_exiting = true;
    for (int i = 0; i < 40 && g_waiting.load() > 0; ++i)
        SleepMs(50);
}

} // namespace

extern "C" intptr_t isc_detach_database(intptr_t *status, unsigned int *handle)
{
    using Detach = intptr_t (*)(intptr_t *, unsigned int *);
    // The client library comes in with the SQL plugin, outside the global scope that
    // RTLD_NEXT searches: look the function up in the library itself.
    static const Detach real = reinterpret_cast<Detach>(
        ::dlsym(::dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD), "isc_detach_database"));
    if (::gettid() != ::getpid()) {
        ++g_waiting;
        SleepMs(300);
        if (g_exiting)
            Say("detach-after-exit\n");
        --g_waiting;
    }
    return real(status, handle);
}
