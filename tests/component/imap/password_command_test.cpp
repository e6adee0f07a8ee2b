#include "component/imap/password_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "component/store_error.h"
#include "component/unique_fd.h"

using vellumir::component::CommandSecret;
using vellumir::component::kMaxPasswordCommandOutput;
using vellumir::component::kMaxTokenBytes;
using vellumir::component::PasswordCommandOptions;
using vellumir::component::RunPasswordCommand;
using vellumir::component::StoreError;
using vellumir::component::UniqueFd;

namespace fs = std::filesystem;

namespace {

constexpr const char* kOrigin = "VELLUMIR_PASSWORD_COMMAND";

// The error text of running command, or "password: <it>" when it gives one.
std::string Outcome(const std::string& command, const PasswordCommandOptions& options = {})
{
    try {
        return "password: " + std::string(RunPasswordCommand(command, kOrigin, options).Text());
    } catch (const StoreError& error) {
        return error.what();
    }
}

struct Case {
    const char* name;
    std::string command;
    std::string expected;  // the outcome, or the part of the error text after the origin
};

TEST(PasswordCommandTest, GivesTheFirstLineOrSaysWhyNot)
{
    const std::string prefix = std::string("The password command (") + kOrigin + ") ";
    const std::string longLine(70 * 1024, 'x');
    const Case cases[] = {
        {"a line", "printf 'secret\\n'", "password: secret"},
        {"no line end", "printf 'se cret'", "password: se cret"},
        {"CRLF and later lines", "printf 'secret\\r\\nother\\n'", "password: secret"},
        {"70 KiB after the first line", "printf 'secret\\n'; head -c 71680 /dev/zero | tr '\\0' y", "password: secret"},
        {"a 70 KiB first line", "head -c 71680 /dev/zero | tr '\\0' y",
         prefix + "printed a first line longer than 4096 bytes, too long for a password"},
        {"a non-zero exit", "printf 'leaked\\n'; exit 3", prefix + "exited with status 3"},
        {"an empty first line", "printf '\\nleaked\\n'", prefix + "printed an empty first line: no password"},
        {"no output", "true", prefix + "printed an empty first line: no password"},
        {"a NUL byte", "printf 'lea\\0ked\\n'",
         prefix + "printed a NUL byte in its first line, which no password can carry"},
        {"a signal", "printf 'leaked\\n'; kill -9 $$", prefix + "was ended by signal 9 (KILL)"},
        {"no such program", "/nonexistent/vellumir-helper", prefix + "exited with status 127"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Outcome(c.command), c.expected);
    }
}

// An OAuth2 access token is far longer than a password (a few KiB is common): its first line may
// take the whole output kept, its line end aside; a password's bound stays as it was.
TEST(PasswordCommandTest, ATokensFirstLineMayTakeTheOutputKept)
{
    const std::string prefix = std::string("The password command (") + kOrigin + ") ";
    const auto lineOf = [](std::size_t bytes, const char* end) {
        return "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' t; printf '" + end + "'";
    };
    PasswordCommandOptions token;
    token.secret = CommandSecret::Token;
    const struct {
        const char* name;
        std::string command;
        PasswordCommandOptions options;
        std::string expected;
    } cases[] = {
        {"an 8 KiB token", lineOf(8192, "\\n"), token, "password: " + std::string(8192, 't')},
        {"the longest token, with CRLF", lineOf(kMaxTokenBytes, "\\r\\n"), token,
         "password: " + std::string(kMaxTokenBytes, 't')},
        {"a token one byte too long", lineOf(kMaxTokenBytes + 1, "\\n"), token,
         prefix + "printed a first line longer than " + std::to_string(kMaxTokenBytes) +
             " bytes, too long for a token"},
        {"a first line past the output kept", lineOf(kMaxPasswordCommandOutput + 10, ""), token,
         prefix + "printed a first line longer than " + std::to_string(kMaxTokenBytes) +
             " bytes, too long for a token"},
        {"an 8 KiB password",
         lineOf(8192, "\\n"),
         {},
         prefix + "printed a first line longer than 4096 bytes, too long for a password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Outcome(c.command, c.options), c.expected);
    }
}

// Whether the process ends: a signal sent to it is delivered after kill() returns, so its end is
// waited for, up to a bound far beyond any delivery. A process gone already has ended.
bool Ends(pid_t pid)
{
    const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process.Valid()) {
        return errno == ESRCH;
    }
    pollfd ended{process.Get(), POLLIN, 0};
    return ::poll(&ended, 1, 30000) == 1;
}

class PasswordCommandGroupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vellumir-command-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A command that starts a sleeper in the background, notes its process ID, and waits.
    std::string SleepingCommand() const { return "sleep 300 & echo $! > " + PidFile() + "; wait"; }
    std::string PidFile() const { return (m_dir / "pid").string(); }
    pid_t Sleeper() const
    {
        std::ifstream file(PidFile());
        pid_t pid = 0;
        file >> pid;
        return pid;
    }

    fs::path m_dir;
};

TEST_F(PasswordCommandGroupTest, ATimeOutEndsTheWholeGroup)
{
    PasswordCommandOptions options;
    options.timeout = std::chrono::seconds(2);
    options.grace = std::chrono::milliseconds(100);
    EXPECT_EQ(Outcome(SleepingCommand(), options),
              std::string("The password command (") + kOrigin + ") gave no answer within 2 seconds and was ended");
    const pid_t sleeper = Sleeper();
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(Ends(sleeper));
}

TEST_F(PasswordCommandGroupTest, AStopEndsTheWholeGroup)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const UniqueFd readEnd(ends[0]);
    const UniqueFd writeEnd(ends[1]);
    PasswordCommandOptions options;
    options.descriptors.stop = readEnd.Get();
    // Stopped before it started: the command is ended at once, not after the time-out.
    ASSERT_EQ(::write(writeEnd.Get(), "", 1), 1);
    EXPECT_EQ(Outcome(SleepingCommand(), options),
              std::string("The password command (") + kOrigin + ") was ended: the run is stopping");
    if (const pid_t sleeper = Sleeper(); sleeper > 0) {
        EXPECT_TRUE(Ends(sleeper));
    }
}

TEST_F(PasswordCommandGroupTest, AnswersOnceTheShellEndedThoughABackgroundChildHoldsTheOutput)
{
    // The sleeper keeps the output open; the time-out is far beyond the answer, which waits for no output's end.
    PasswordCommandOptions options;
    options.timeout = std::chrono::seconds(60);
    EXPECT_EQ(Outcome("sleep 300 & echo $! > " + PidFile() + "; echo secret", options), "password: secret");
    const pid_t sleeper = Sleeper();
    ASSERT_GT(sleeper, 0);
    // Left running: what a command leaves behind once it has answered is its own.
    EXPECT_EQ(::kill(sleeper, 0), 0);
    ::kill(sleeper, SIGKILL);
    EXPECT_TRUE(Ends(sleeper));
}

TEST(PasswordCommandTest, GetsNoDescriptorOfTheCallersButTheStandardOnes)
{
    // Made without O_CLOEXEC, as a library of the program might.
    const UniqueFd stray(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(stray.Valid());
    const std::string fd = std::to_string(stray.Get());
    EXPECT_EQ(Outcome("if [ -e /proc/$$/fd/" + fd + " ]; then echo open; else echo closed; fi"), "password: closed");
    EXPECT_EQ(Outcome("if [ -e /proc/$$/fd/2 ]; then echo open; else echo closed; fi"), "password: open");
}

}  // namespace
