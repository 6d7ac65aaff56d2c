/// @file
/// How the shell takes SIGINT, SIGTERM and SIGHUP. At a terminal, SIGINT (Ctrl-C)
/// interrupts the running command, which is then undone as a failure is, and the shell
/// goes on; every other time these signals stop the shell, which rolls back what is open,
/// says so and exits with 128 plus the signal's number. The handlers only record the
/// signal and ask the backend to stop its statement; the shell looks at the record where
/// it can stop safely.
#ifndef ZTDB_SHELL_SIGNALS_H
#define ZTDB_SHELL_SIGNALS_H

class ZtDbSession;

namespace ztshell {

using Backend = ZtDbSession;

/// Installs the handlers, without SA_RESTART, so that a blocking read ends with EINTR.
/// `interactive`: SIGINT interrupts a command instead of stopping the shell.
void install_signal_handlers(bool interactive);
/// The backend whose statement a signal stops (Backend::interrupt()), or null for none;
/// it must outlive the handlers' use of it, until set to null again.
void set_interrupt_target(Backend* backend) noexcept;
/// Whether a signal may stop the backend's running statement: not while a change runs,
/// since the database then rolls back the whole transaction and the rest of the change
/// would run outside it. The shell's own checks stop a change at its next safe point.
void allow_statement_interrupt(bool allowed) noexcept;

/// Whether SIGINT, SIGTERM or SIGHUP came since the last clear_interrupt().
bool interrupted() noexcept;
/// Forgets an interruption (the shell is back at its prompt); a stop request stays.
void clear_interrupt() noexcept;
/// The signal that asks the shell to stop, or 0.
int stop_signal() noexcept;
/// "SIGINT", "SIGTERM", "SIGHUP" or "signal N".
const char* signal_name(int signal) noexcept;

} // namespace ztshell

#endif
