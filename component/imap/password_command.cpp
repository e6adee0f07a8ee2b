#include "component/imap/password_command.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "component/store_error.h"
#include "component/unique_fd.h"
#include "component/wiped_text.h"
#include "store/store_stop.h"

extern char** environ;

namespace vellumir::component {

namespace {

using Clock = std::chrono::steady_clock;

// Attributes and file actions of posix_spawn, destroyed when they go.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawnattr_init(&m_attributes);
        posix_spawn_file_actions_init(&m_actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t m_attributes;
    posix_spawn_file_actions_t m_actions;
};

// The command's standard input: the terminal, so that a script can ask, else nothing.
UniqueFd StandardInput()
{
    UniqueFd terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.Valid()) {
        return terminal;
    }
    return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

std::string SignalName(int signal)
{
    const char* name = ::sigabbrev_np(signal);
    return "signal " + std::to_string(signal) + (name != nullptr ? " (" + std::string(name) + ")" : "");
}

std::string Seconds(std::chrono::milliseconds duration)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

class CommandRun {
public:
    CommandRun(const std::string& command, std::string_view origin, const PasswordCommandOptions& options)
        : m_command(command),
          m_named("The password command (" + std::string(origin) + ")"),
          m_options(options),
          m_deadline(Clock::now() + options.timeout)
    {
    }
    // A run left by an exception still ends its command and waits for it.
    ~CommandRun()
    {
        if (m_pid > 0) {
            EndGroup();
        }
    }
    CommandRun(const CommandRun&) = delete;
    CommandRun& operator=(const CommandRun&) = delete;

    Password Run();

private:
    [[noreturn]] void Refuse(const std::string& problem, HRESULT hr = E_FAIL) const
    {
        throw StoreError(hr, m_named + " " + problem);
    }

    void Start(int output);
    // Reads the output until its end, or its first line once the command has ended (keeping what fits and dropping
    // the rest), and waits for the command's end; refuses on the time-out or the stop.
    void ReadAndWait(UniqueFd output);
    // Waits until one of fds is ready, the deadline passes (false) or the stop comes (refuses).
    bool Await(pollfd* fds, nfds_t count);
    void TakeOutput(int fd, bool& open);
    // Whether the output kept holds a whole first line, or all it can keep.
    bool HasFirstLine() const;
    void Reap(int options);
    void EndGroup() noexcept;
    // While the command runs, the terminal's foreground is its group's, so that it may read the
    // terminal (a process of a background group that does is stopped) and Ctrl-C reaches it.
    void GiveTerminal(pid_t group);
    void TakeTerminalBack() noexcept;
    void CheckStatus() const;
    Password FirstLine() const;

    std::string m_command;
    std::string m_named;
    PasswordCommandOptions m_options;
    Clock::time_point m_deadline;
    pid_t m_pid = -1;     // while not waited for
    UniqueFd m_terminal;  // while the command's group has the terminal's foreground
    bool m_hadTerminal = false;
    UniqueFd m_pidFd;
    std::optional<int> m_status;
    WipedText m_output{kMaxPasswordCommandOutput};
    // What does not fit in m_output: read to let the command go on, then overwritten.
    WipedText m_dropped{4096};
};

void CommandRun::Start(int output)
{
    const UniqueFd input = StandardInput();
    SpawnSetup setup;
    // Its own group: ended as a whole with whatever it started, and not a target of the terminal's
    // Ctrl-C, which is this program's to handle.
    posix_spawnattr_setpgroup(&setup.m_attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&setup.m_attributes, &signals);
    // A signal this program ignores (SIGPIPE, for its sockets) would stay ignored across exec.
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&signals, signal);
    }
    posix_spawnattr_setsigdefault(&setup.m_attributes, &signals);
    posix_spawnattr_setflags(&setup.m_attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (input.Valid()) {
        posix_spawn_file_actions_adddup2(&setup.m_actions, input.Get(), STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addclose(&setup.m_actions, STDIN_FILENO);
    }
    posix_spawn_file_actions_adddup2(&setup.m_actions, output, STDOUT_FILENO);
    if (m_options.descriptors.errors >= 0) {
        posix_spawn_file_actions_adddup2(&setup.m_actions, m_options.descriptors.errors, STDERR_FILENO);
    }
    // Descriptors opened without O_CLOEXEC by any library of the program stay out of the command.
    posix_spawn_file_actions_addclosefrom_np(&setup.m_actions, STDERR_FILENO + 1);
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string command = m_command;
    char* arguments[] = {shell.data(), flag.data(), command.data(), nullptr};
    pid_t pid = -1;
    if (const int error = ::posix_spawn(&pid, shell.c_str(), &setup.m_actions, &setup.m_attributes, arguments, environ);
        error != 0) {
        throw StoreError(ResultFromErrno(error),
                         "Cannot run the " + m_named.substr(4) + " with /bin/sh: " + ErrnoText(error));
    }
    m_pid = pid;
    GiveTerminal(pid);
    // By system call: the C library of this system declares its wrapper without C linkage.
    m_pidFd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!m_pidFd.Valid()) {
        const int error = errno;
        EndGroup();
        throw StoreError(ResultFromErrno(error), "Cannot wait for the " + m_named.substr(4) + ": " + ErrnoText(error));
    }
}

bool CommandRun::Await(pollfd* fds, nfds_t count)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd waited[3];
        nfds_t used = 0;
        for (nfds_t i = 0; i < count; ++i) {
            waited[used++] = fds[i];
        }
        if (m_options.descriptors.stop >= 0) {
            waited[used++] = {m_options.descriptors.stop, POLLIN, 0};
        }
        // Rounded up, so that the wait does not end just before the deadline and spin.
        const int ready = ::poll(waited, used, static_cast<int>(left.count()) + 1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            Refuse("could not be waited for: " + ErrnoText(errno));
        }
        if (m_options.descriptors.stop >= 0 && waited[count].revents != 0) {
            EndGroup();
            Refuse("was ended: the run is stopping", STORE_E_STOPPED);
        }
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = waited[i].revents;
        }
        if (ready > 0) {
            return true;
        }
    }
}

void CommandRun::TakeOutput(int fd, bool& open)
{
    WipedText& into = m_output.View().size() < m_output.Capacity() ? m_output : m_dropped;
    const std::size_t had = &into == &m_dropped ? 0 : into.View().size();
    const ssize_t count = ::read(fd, into.Data() + had, into.Capacity() - had);
    if (count < 0) {
        if (errno == EINTR || errno == EAGAIN) {
            return;
        }
        Refuse("could not be read: " + ErrnoText(errno));
    }
    if (count == 0) {
        open = false;
        return;
    }
    into.Resize(had + static_cast<std::size_t>(count));
}

void CommandRun::Reap(int options)
{
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(m_pid, &status, options);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == m_pid) {
        m_status = status;
        m_pid = -1;
        TakeTerminalBack();
    }
}

bool CommandRun::HasFirstLine() const
{
    return m_output.View().find('\n') != std::string_view::npos || m_output.View().size() == m_output.Capacity();
}

void CommandRun::ReadAndWait(UniqueFd output)
{
    bool open = true;
    // Once the shell has ended, a child it left in the background may hold the output open for as long as it
    // lives: the first line is the answer, and the rest is not waited for.
    while (m_pid > 0 || (open && !HasFirstLine())) {
        pollfd fds[2];
        nfds_t count = 0;
        if (open) {
            fds[count++] = {output.Get(), POLLIN, 0};
        }
        if (m_pid > 0) {
            fds[count++] = {m_pidFd.Get(), POLLIN, 0};
        }
        if (!Await(fds, count)) {
            EndGroup();
            Refuse("gave no answer within " + Seconds(m_options.timeout) + " seconds and was ended");
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == output.Get()) {
                TakeOutput(output.Get(), open);
            } else {
                Reap(WNOHANG);
            }
        }
    }
}

void CommandRun::EndGroup() noexcept
{
    if (m_pid <= 0) {
        return;
    }
    ::kill(-m_pid, SIGTERM);
    // The grace is for the shell to end; whatever of its group outlives it or ignored SIGTERM is killed.
    pollfd exited{m_pidFd.Get(), POLLIN, 0};
    if (m_pidFd.Valid()) {
        ::poll(&exited, 1, static_cast<int>(m_options.grace.count()));
    }
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    TakeTerminalBack();
}

void CommandRun::GiveTerminal(pid_t group)
{
    UniqueFd terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    // Only a program in the foreground may hand the terminal on.
    if (!terminal.Valid() || ::tcgetpgrp(terminal.Get()) != ::getpgrp() || ::tcsetpgrp(terminal.Get(), group) != 0) {
        return;
    }
    m_terminal = std::move(terminal);
    m_hadTerminal = true;
    // A read of the terminal before the hand-over stopped the command.
    ::kill(-group, SIGCONT);
}

void CommandRun::TakeTerminalBack() noexcept
{
    if (!m_terminal.Valid()) {
        return;
    }
    // From a background group tcsetpgrp raises SIGTTOU, which would stop this program.
    sigset_t ttou;
    sigset_t previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, &previous);
    ::tcsetpgrp(m_terminal.Get(), ::getpgrp());
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    m_terminal = UniqueFd();
}

void CommandRun::CheckStatus() const
{
    const int status = m_status.value_or(0);
    // With the terminal's foreground the command's group alone hears Ctrl-C: the user stopped the run.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT && m_hadTerminal) {
        Refuse("was ended by Ctrl-C: the run is stopping", STORE_E_STOPPED);
    }
    if (WIFSIGNALED(status)) {
        Refuse("was ended by " + SignalName(WTERMSIG(status)));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        Refuse("exited with status " + std::to_string(WEXITSTATUS(status)));
    }
}

Password CommandRun::FirstLine() const
{
    std::string_view line = m_output.View();
    const std::size_t newline = line.find('\n');
    line = line.substr(0, newline);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    const bool token = m_options.secret == CommandSecret::Token;
    if (const std::size_t longest = token ? kMaxTokenBytes : kMaxPasswordBytes; line.size() > longest) {
        Refuse("printed a first line longer than " + std::to_string(longest) + " bytes, too long for a " +
               (token ? "token" : "password"));
    }
    if (line.empty()) {
        Refuse("printed an empty first line: no password");
    }
    if (line.find('\0') != std::string_view::npos) {
        Refuse("printed a NUL byte in its first line, which no password can carry");
    }
    return Password(line);
}

Password CommandRun::Run()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw StoreError(ResultFromErrno(errno), "Cannot run the " + m_named.substr(4) + ": " + ErrnoText(errno));
    }
    UniqueFd readEnd(ends[0]);
    {
        const UniqueFd writeEnd(ends[1]);
        Start(writeEnd.Get());
    }
    ReadAndWait(std::move(readEnd));
    CheckStatus();
    return FirstLine();
}

}  // namespace

Password RunPasswordCommand(const std::string& command, std::string_view origin, const PasswordCommandOptions& options)
{
    return CommandRun(command, origin, options).Run();
}

}  // namespace vellumir::component
