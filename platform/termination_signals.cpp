#include "platform/termination_signals.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kStoppedAgain[] = ": stopped again: the last batch of messages was not stored\n";

// What the handler reads, set before the handler is installed. It may run on any thread of the
// process (the store writes on one of its own), so each is a lock-free atomic.
std::atomic<int> g_received{0};
std::atomic<int> g_wakeRead{-1};
std::atomic<int> g_wakeWrite{-1};
std::atomic<const char*> g_programName{nullptr};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

[[noreturn]] void EndAtOnce() noexcept
{
    const char* name = g_programName.load();
    iovec line[] = {{const_cast<char*>(name), std::strlen(name)},
                    {const_cast<char*>(kStoppedAgain), sizeof kStoppedAgain - 1}};
    // The process ends whether or not the line could be written.
    const ssize_t written = writev(STDERR_FILENO, line, 2);
    static_cast<void>(written);
    _exit(2);
}

extern "C" void NoteSignal(int signal)
{
    int none = 0;
    if (!g_received.compare_exchange_strong(none, signal)) {
        EndAtOnce();
    }
    const int savedErrno = errno;
    // One byte makes the pipe readable for good; a failed write leaves the record, which the
    // program reads between two entries anyway.
    const ssize_t written = write(g_wakeWrite.load(), "", 1);
    static_cast<void>(written);
    errno = savedErrno;
}

// Nothing waits in the pipe that a failed close could lose.
void ClosePipe() noexcept
{
    close(g_wakeRead.exchange(-1));
    close(g_wakeWrite.exchange(-1));
}

std::system_error SystemError(int error, const std::string& call)
{
    return std::system_error(error, std::generic_category(), call + " failed");
}

}  // namespace

TerminationSignals::TerminationSignals(const char* programName)
{
    if (g_wakeRead.load() >= 0) {
        throw std::logic_error("the termination signals are handled already");
    }
    int pipeEnds[2];
    // Non-blocking: the handler must never wait.
    if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw SystemError(errno, "pipe2");
    }
    g_received = 0;
    g_programName = programName;
    g_wakeRead = pipeEnds[0];
    g_wakeWrite = pipeEnds[1];

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = NoteSignal;
    action.sa_flags = SA_RESTART;
    // While the handler runs on a thread, the other two signals wait for it there.
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (sigaction(kSignals[i], &action, &m_previous[i]) != 0) {
            const int error = errno;
            Restore(i);
            ClosePipe();
            throw SystemError(error, "sigaction(" + std::to_string(kSignals[i]) + ")");
        }
    }
}

TerminationSignals::~TerminationSignals()
{
    Restore(std::size(kSignals));
    ClosePipe();
    g_received = 0;
}

void TerminationSignals::Restore(std::size_t installed) noexcept
{
    for (std::size_t i = 0; i < installed; ++i) {
        sigaction(kSignals[i], &m_previous[i], nullptr);
    }
}

int TerminationSignals::Received() noexcept { return g_received.load(); }

int TerminationSignals::WakeDescriptor() noexcept { return g_wakeRead.load(); }
