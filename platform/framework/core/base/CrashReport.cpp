// Fatal-signal handler: a fixed text, the signal and the frames, nothing read from
// the process's state.
#include "core/base/CrashReport.h"

#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <initializer_list>
#include <unistd.h>

namespace {

char g_program[64] = "programa";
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

void OnFatalSignal(int signal)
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
    // SA_RESETHAND put the default action back: die of the same signal.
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
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::sigaction(signal, &action, nullptr);
}
