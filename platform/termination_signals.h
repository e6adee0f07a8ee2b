// SIGINT, SIGTERM and SIGHUP (Ctrl-C, kill or timeout, a closed terminal or a dropped session)
// as a request to stop rather than an end: a program stops its run between two entries and
// commits what the run made, as its Stop does. The handler only records the first signal and
// makes a pipe readable, so that an event loop waiting on it wakes; the program reads the record.
//
// A second signal means nobody will wait for the stop: the handler writes
// "<program>: stopped again: the last batch of messages was not stored" to standard error and
// ends the process at once with status 2.
#pragma once

#include <csignal>
#include <cstddef>

class TerminationSignals {
public:
    // Installs the handler for the three signals in place of their present actions. Interrupted
    // system calls restart, so a signal never turns into a failed read or write. programName
    // starts the line written on a second signal and must outlive the object. Only one object
    // may live at a time (std::logic_error); std::system_error when the pipe or a handler
    // cannot be set up.
    explicit TerminationSignals(const char* programName);
    // Puts the earlier actions back and closes the pipe; the record goes with them.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The first of the signals that came while the object lives; 0 while none has, and while
    // no object lives.
    static int Received() noexcept;
    // Becomes readable with the first signal and stays so (nothing reads it); -1 while no object
    // lives.
    static int WakeDescriptor() noexcept;

private:
    void Restore(std::size_t installed) noexcept;

    struct sigaction m_previous[3];  // SIGINT, SIGTERM, SIGHUP
};
