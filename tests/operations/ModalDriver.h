#pragma once
// Driving modal windows from a test: a modal showing blocks the caller in its own
// event loop, so what the user does inside it is scheduled beforehand. When(ready,
// act) polls `ready` from the event loop (nested ones included) and runs `act` once
// it holds. A step that never becomes ready fails the test after a few seconds and
// closes the active modal window, so a test never hangs.
#include <QObject>
#include <QString>

#include <functional>

namespace operations {

void When(const QString &step, std::function<bool()> ready, std::function<void()> act, int timeoutMs = 5000);

// The active modal form of the given class, or nullptr.
template <typename T>
T *ActiveModal();

} // namespace operations

#include <QApplication>

template <typename T>
T *operations::ActiveModal()
{
    return qobject_cast<T *>(QApplication::activeModalWidget());
}
