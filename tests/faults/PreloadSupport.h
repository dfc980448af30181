#pragma once
// What the libraries preloaded into a server under test (LateDetach, HoldLockTable)
// share: they run inside the engine's calls and at exit, so they write and wait with
// plain system calls, taking no lock of the C library's.
#include <cstring>

#include <time.h>
#include <unistd.h>

namespace preload {

// One line on standard error, as it is.
inline void Say(const char *text)
{
    const ssize_t ignored = ::write(2, text, std::strlen(text));
    (void)ignored;
}

inline void SleepMs(long ms)
{
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0) {
    }
}

} // namespace preload
