// vellumir-import: the import run with a terminal for its window.

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/password_handover.h"
#include "cli/terminal_view.h"
#include "platform/file_names.h"
#include "platform/termination_signals.h"
#include "store/holders.h"

OEFolderManagerWrapper g_folderManager;

namespace {

// The store component reads its location from this variable when an instance is created.
constexpr const char* kStoreVariable = "VELLUMIR_STORE";

void PrintError(const std::string& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "vellumir-import: %s\n", text.c_str());
}

// The run treats such a directory as one it cannot enumerate and says so in its log; this
// line tells the user why, in the terminal's terms. An mbox file is no directory to open.
void WarnIfNotOpenable(const std::string& directory, SourceKind source)
{
    DIR* opened = opendir(directory.c_str());
    if (opened != nullptr) {
        closedir(opened);
        return;
    }
    const int error = errno;
    if (error == ENOTDIR &&
        (source == SourceKind::Detect ? DetectSourceKind(DecodeFileName(directory)) : source) == SourceKind::Mbox) {
        return;
    }
    PrintError("cannot open directory " + directory + ": " + std::strerror(error));
}

void PrintOutcome(const RunOutcome& outcome)
{
    std::fflush(stdout);
    if (outcome.kind == RunOutcome::Kind::Failed) {
        PrintError("the import failed: " + outcome.failure);
    }
    if (!outcome.commitFailure.empty()) {
        PrintError("committing what was written before the failure failed too: " + outcome.commitFailure);
    }
    if (outcome.kind == RunOutcome::Kind::Stopped) {
        PrintError("stopped by " + StopCause(outcome.signal) + " between two entries");
    }
    std::fprintf(stderr, "%s\n", FormatSummary(outcome.figures).c_str());
}

// True for a mail server's address (imap://, imaps://, the scheme in any case), which the store
// reads itself.
bool IsServerAddress(const std::string& given)
{
    const auto startsWith = [&given](std::string_view scheme) {
        return given.size() >= scheme.size() &&
               std::equal(scheme.begin(), scheme.end(), given.begin(),
                          [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    };
    return startsWith("imap://") || startsWith("imaps://");
}

// The store takes only absolute locations, "~" or "~/..." for the home directory, which it
// expands as it does in its settings file, and server addresses as they are; a relative --store
// means the current directory's, as on any command line. "~user" is refused rather than taken
// for a directory of that name.
std::string StoreLocation(const std::string& given)
{
    if (given.front() == '/' || given == "~" || given.rfind("~/", 0) == 0 || IsServerAddress(given)) {
        return given;
    }
    if (given.front() == '~') {
        throw std::runtime_error("cannot use --store " + given + ": only ~ and ~/... stand for the home directory");
    }
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            throw std::runtime_error(std::string("cannot resolve --store ") + given + ": " + std::strerror(errno));
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data()) + "/" + given;
}

// The log is part of what a run gives: a run whose log could not be written has not done all it
// was asked, so a status that says it has (0, 1) becomes 2. A stopped run's status stays.
int StatusAfterLog(int status)
{
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && std::ferror(stdout) == 0) {
        return status;
    }
    const std::string reason = flushed ? "" : std::string(": ") + std::strerror(errno);
    PrintError("cannot write the log to standard output" + reason);
    return status < 2 ? 2 : status;
}

// The termination signal that came before or during the run, or that comes now. From here on
// the program only ends: the three signals are held back on this thread (the store's threads are
// gone), so that one arriving while the handlers are put back and the program winds down is read
// here as having come after the run, instead of cutting the ending short by its default action.
int SignalAtTheEnd()
{
    sigset_t termination;
    sigemptyset(&termination);
    for (const int signum : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&termination, signum);
    }
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);
    if (const int received = TerminationSignals::Received(); received != 0) {
        return received;
    }
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    for (const int signum : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigismember(&pending, signum) == 1) {
            return signum;
        }
    }
    return 0;
}

// A run that ends at the password prompt, before anything was read or sent.
int EndAtPasswordPrompt(const PasswordHandover::Outcome& handover)
{
    RunOutcome outcome;
    outcome.figures.messages = 0;
    if (handover.kind == PasswordHandover::Outcome::Kind::Failed) {
        outcome.kind = RunOutcome::Kind::Failed;
        outcome.failure = handover.failure;
        PrintOutcome(outcome);
    } else {
        outcome.kind = RunOutcome::Kind::Stopped;
        outcome.signal = handover.signal;
        PrintError("stopped by " + StopCause(handover.signal) + " at the password prompt");
        std::fprintf(stderr, "%s\n", FormatSummary(outcome.figures).c_str());
    }
    return StatusAfterLog(ExitStatus(outcome));
}

int RunImport(const ImportOptions& options)
{
    if (options.storeDirectory && setenv(kStoreVariable, StoreLocation(*options.storeDirectory).c_str(), 1) != 0) {
        PrintError(std::string("cannot set the store location: ") + std::strerror(errno));
        return 2;
    }
    WarnIfNotOpenable(options.directory, options.source);
    const TerminationSignals signals("vellumir-import");
    PasswordHandover password;
    if (const PasswordHandover::Outcome handover = password.Prepare();
        handover.kind != PasswordHandover::Outcome::Kind::Ready) {
        return EndAtPasswordPrompt(handover);
    }
    TerminalSettings settings;
    settings.showProgress = isatty(STDERR_FILENO) == 1;
    settings.logOnTerminal = isatty(STDOUT_FILENO) == 1;
    TerminalView view(DecodeFileName(options.directory), DecodeFileName(options.sentName), settings);
    view.m_sourceKind = options.source;
    RunOutcome outcome = view.Run();
    PrintOutcome(outcome);
    // A signal that came after the run ends the program as one during it would.
    outcome.signal = SignalAtTheEnd();
    return StatusAfterLog(ExitStatus(outcome));
}

}  // namespace

int main(int argc, char** argv)
{
    // A log read while the run goes on (tail -f), or left by a run that is killed, has every
    // line written so far. The log has a few lines per directory, so this costs little.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Command command = ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    try {
        switch (command.kind) {
        case Command::Kind::Help:
            std::fputs(HelpText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 2;
        case Command::Kind::Version:
            std::fputs(VersionText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 2;
        case Command::Kind::Invalid:
            PrintError(command.error);
            std::fputs(UsageText().c_str(), stderr);
            return kExitUsage;
        case Command::Kind::Import:
            return RunImport(command.options);
        }
    } catch (const std::exception& error) {
        PrintError(error.what());
    }
    return 2;
}
