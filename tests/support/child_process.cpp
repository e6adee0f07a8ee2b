#include "tests/support/child_process.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <fstream>

namespace {

// The child's answer travels as one tag byte ('r' ran, 's' skip) and the text.
void Answer(int pipe, char tag, const std::string& text)
{
    const std::string message = tag + text;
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

[[noreturn]] void RunChild(int pipe, const std::function<std::string()>& prepare,
                           const std::function<std::string()>& body)
{
    if (const std::string reason = prepare(); !reason.empty()) {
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

#if defined(__x86_64__)
constexpr std::uint32_t NativeAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t NativeAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t NativeAuditArch = 0;
#endif

}  // namespace

ChildResult RunInChildProcess(const std::function<std::string()>& prepare, const std::function<std::string()>& body)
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
        RunChild(fds[1], prepare, body);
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

std::string LimitAddressSpace(std::uint64_t headroom)
{
    // The first field of statm is the size of everything mapped, in pages.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    if (!(statm >> pages)) {
        return "cannot read /proc/self/statm";
    }
    const auto mapped = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const rlimit limit{mapped + headroom, mapped + headroom};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        return std::string("cannot lower RLIMIT_AS: ") + std::strerror(errno);
    }
    return {};
}

std::string FailSystemCall(long number, unsigned argument, std::uint32_t value, int error)
{
    if (NativeAuditArch == 0 || argument >= 6) {
        return "no system-call filter for this architecture";
    }
    // The low half of a 64-bit argument comes first on the little-endian machines served above.
    const auto argumentLow =
        static_cast<std::uint32_t>(offsetof(seccomp_data, args) + argument * sizeof(std::uint64_t));
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NativeAuditArch, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentLow),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        return std::string("cannot install a system-call filter: ") + std::strerror(errno);
    }
    return {};
}
