#pragma once
// The zone of local time, decided once per process. With TZ unset the C library
// looks at /etc/localtime again (a stat under its lock) at every conversion of a
// local time, which Qt and the database client do for each date they read: a long
// list pays it per value and many threads queue on that lock. Call this first in
// main, before any thread starts (it changes the environment).

// Leaves a TZ that is set (even empty, which means UTC) as it is; otherwise sets TZ
// to the machine's zone file (":/etc/localtime", or "UTC" where there is none, as
// the C library would take it) and reads it once. A change of the machine's zone
// while the process runs is then seen only at the next start.
void PinLocalTimeZone();
