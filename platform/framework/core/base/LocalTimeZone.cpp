#include "platform/framework/core/base/LocalTimeZone.h"

#include <cstdlib>
#include <ctime>
#include <unistd.h>

void PinLocalTimeZone()
{
    if (std::getenv("TZ") != nullptr)
        return;
    // The leading colon names a zone file; Qt reads this exact value as "the system's
    // zone" and finds its name from the link, as it does with TZ unset.
    const char *zone = ::access("/etc/localtime", R_OK) == 0 ? ":/etc/localtime" : "UTC";
    ::setenv("TZ", zone, 1);
    ::tzset();
}
