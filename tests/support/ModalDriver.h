#pragma once
// Driving modal windows from a test: a modal showing blocks the caller in its own
// event loop, so what the user does inside it is scheduled beforehand. When(ready,
// act) polls `ready` from the event loop (nested ones included) and runs `act` once
// it holds. A step that never becomes ready fails the test after a few seconds and
// closes the active modal window, so a test never hangs.
#include <QApplication>
#include <QString>

#include <functional>

namespace nfse_test {

// `timedOut`, when given, is set once the step gave up (besides the test failure).
void When(const QString &step, std::function<bool()> ready, std::function<void()> act, int timeoutMs = 5000,
          bool *timedOut = nullptr);

// The active modal window of the given class, or nullptr.
template <typename T>
T *ActiveModal()
{
    return qobject_cast<T *>(QApplication::activeModalWidget());
}

} // namespace nfse_test
