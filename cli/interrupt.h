// Ctrl-C as the terminal's Stop button: the handler only notes the request, and the run's
// drain of pending events turns it into a stop between two entries.
#pragma once

// Installs the SIGINT handler. Interrupted system calls restart, so a Ctrl-C never turns into
// a failed write in the store; a second Ctrl-C ends the program at once (default action).
void InstallInterruptHandler();

bool InterruptRequested() noexcept;
