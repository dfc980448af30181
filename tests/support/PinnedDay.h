#pragma once
// A suite whose fixture describes one day runs on that day's clock: the test program
// starts itself again under libfaketime (from the faketime package) with the clock
// moved by a fixed offset, so it and every program it starts (servers, the host, the
// stand-in, the database tools) agree on the time and move on together, whatever day
// the suite runs. Timers and timeouts keep real time.
#include <QDateTime>

namespace nfse_test {

// Call first in main(). Returns when the clock is already moved; otherwise replaces
// the process (or exits with 2 and a message when libfaketime is missing).
void RunOnTheDay(char **argv, const QDateTime &when);

} // namespace nfse_test
