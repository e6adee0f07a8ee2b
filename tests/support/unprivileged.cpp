#include "tests/support/unprivileged.h"

#include <exception>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t NobodyId = 65534;

// The child's answer travels as one tag byte ('r' ran, 's' skip) and the text.
void Answer(int pipe, char tag, const std::string& text)
{
    std::string message = tag + text;
    const char* data = message.data();
    std::size_t left = message.size();
    while (left > 0) {
        const ssize_t written = write(pipe, data, left);
        if (written <= 0) {
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::string DropPrivileges()
{
    if (geteuid() != 0) {
        return {};
    }
    if (setgroups(0, nullptr) != 0 || setresgid(NobodyId, NobodyId, NobodyId) != 0 ||
        setresuid(NobodyId, NobodyId, NobodyId) != 0) {
        return "cannot change to an unprivileged user here";
    }
    return {};
}

[[noreturn]] void RunChild(int pipe, const std::function<std::string()>& check, const std::function<std::string()>& body)
{
    std::string reason = DropPrivileges();
    if (reason.empty()) {
        reason = check();
    }
    if (!reason.empty()) {
        Answer(pipe, 's', reason);
        _exit(0);
    }
    try {
        Answer(pipe, 'r', body());
    } catch (const std::exception& error) {
        Answer(pipe, 'r', std::string("exception: ") + error.what());
    }
    _exit(0);
}

std::string ReadAll(int pipe)
{
    std::string text;
    char block[4096];
    ssize_t got;
    while ((got = read(pipe, block, sizeof block)) > 0) {
        text.append(block, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace

UnprivilegedResult RunAsUnprivileged(const std::function<std::string()>& check,
                                     const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return {false, "cannot make a pipe", {}};
    }
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return {false, "cannot fork", {}};
    }
    if (child == 0) {
        close(fds[0]);
        RunChild(fds[1], check, body);
    }
    close(fds[1]);
    const std::string answer = ReadAll(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (answer.empty() || !WIFEXITED(status)) {
        return {true, {}, "child ended without an answer"};
    }
    if (answer[0] == 's') {
        return {false, answer.substr(1), {}};
    }
    return {true, {}, answer.substr(1)};
}
