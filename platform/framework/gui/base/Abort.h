#pragma once
// The framework's silent abort: MensErro(text, true) shows its box and then throws
// EAbort to end the whole user action. Every place where the framework calls a
// handler catches EAbort without a word (see CallHandler) and shows any other
// exception in an error box, so no exception crosses the Qt event loop.
#include <QString>

#include <functional>
#include <stdexcept>

class EAbort : public std::exception {
public:
    const char *what() const noexcept override { return "Operação abortada"; }
};

// Raises the silent abort (the host's Abort routine).
[[noreturn]] void Abort();

// Runs a handler on the framework's behalf: EAbort ends it silently, any other
// exception is shown in an error box. Returns false when the handler did not end
// normally (aborted or failed), so a caller such as an Exit event can keep the focus.
bool CallHandler(const std::function<void()> &handler);

// The text of an exception as the error box shows it.
QString ExceptionText(const std::exception &error);
