/*
 * Keeps the state shared by the signal handler and the shell in volatile variables: the handler
 * records a signal there and the shell polls for it. After recording, the handler asks the backend
 * to stop its statement, if one is set and that is allowed. A stop request, once recorded, is not
 * reset here.
 */
#include "signals.h"

#include "backend.h"

#include <csignal>
#include <cstdio>

#include <signal.h>

namespace ztshell {

namespace {

volatile std::sig_atomic_t interrupt_seen = 0;
volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t statement_interrupt_allowed = 1;
volatile std::sig_atomic_t interactive_mode = 0;
Backend* volatile target = nullptr;

extern "C" void on_signal(int signal) {
    interrupt_seen = 1;
    // SIGINT in interactive mode sets only interrupt_seen; otherwise stop_requested is set too,
    // which keeps interrupt_seen at 1 through clear_interrupt().
    if (interactive_mode == 0 || signal != SIGINT) {
        stop_requested = signal;
    }
    // Read once, so that the test and the call use the same pointer.
    Backend* backend = target;
    if (backend != nullptr && statement_interrupt_allowed != 0) {
        backend->interrupt();
    }
}

} // namespace

void install_signal_handlers(bool interactive) {
    interactive_mode = interactive ? 1 : 0;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a waiting read returns, and the shell looks
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

void set_interrupt_target(Backend* backend) noexcept {
    target = backend;
}

void allow_statement_interrupt(bool allowed) noexcept {
    statement_interrupt_allowed = allowed ? 1 : 0;
}

bool interrupted() noexcept {
    return interrupt_seen != 0;
}

void clear_interrupt() noexcept {
    interrupt_seen = stop_requested != 0 ? 1 : 0;
}

int stop_signal() noexcept {
    return stop_requested;
}

const char* signal_name(int signal) noexcept {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

} // namespace ztshell
