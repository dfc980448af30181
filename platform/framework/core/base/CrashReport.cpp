// Fatal-signal handler: a fixed text, the signal and the frames, nothing read from
// the process's state.
#include "platform/framework/core/base/CrashReport.h"

#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <unistd.h>

namespace {

char g_program[64] = "programa";
constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// What each signal did before: a sanitizer's handler is called after the report,
// so that a debug build keeps its own diagnosis.
struct sigaction g_previous[sizeof FatalSignals / sizeof FatalSignals[0]];
// Room for the handler when the fault is a stack overflow.
alignas(16) char g_alternateStack[64 * 1024];

void Put(const char *text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

void PutNumber(int value)
{
    char digits[16];
    int i = sizeof digits - 1;
    digits[i] = '\0';
    unsigned v = value < 0 ? 0u - unsigned(value) : unsigned(value);
    do {
        digits[--i] = char('0' + v % 10);
        v /= 10;
    } while (v != 0 && i > 1);
    if (value < 0)
        digits[--i] = '-';
    Put(digits + i);
}

const char *SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "?";
    }
}

void OnFatalSignal(int signal, siginfo_t *info, void *context)
{
    Put("\n");
    Put(g_program);
    Put(": falha fatal, sinal ");
    PutNumber(signal);
    Put(" (");
    Put(SignalName(signal));
    Put("). Pilha de chamadas:\n");
    void *frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    Put(g_program);
    Put(": fim do relatório de falha.\n");
    for (size_t i = 0; i < sizeof FatalSignals / sizeof FatalSignals[0]; ++i) {
        if (FatalSignals[i] != signal)
            continue;
        const struct sigaction &previous = g_previous[i];
        if (previous.sa_flags & SA_SIGINFO) {
            if (previous.sa_sigaction)
                previous.sa_sigaction(signal, info, context);
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal);
        }
    }
    // The default action again (a previous handler may have set its own): die of
    // the same signal.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

void InstallCrashReport(const char *program)
{
    std::strncpy(g_program, program, sizeof g_program - 1);
    g_program[sizeof g_program - 1] = '\0';

    // The first backtrace() loads the unwinder, which allocates: do it now, not in
    // the handler.
    void *warmUp[2];
    ::backtrace(warmUp, 2);

    stack_t stack = {};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action = {};
    action.sa_sigaction = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    for (size_t i = 0; i < sizeof FatalSignals / sizeof FatalSignals[0]; ++i) {
        struct sigaction previous = {};
        ::sigaction(FatalSignals[i], &action, &previous);
        if (previous.sa_sigaction != OnFatalSignal) // installed twice: keep the first's
            g_previous[i] = previous;
    }
}
