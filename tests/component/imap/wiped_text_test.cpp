// No copy of the password outlives a login: after the connection and the password are gone, the
// process's own memory (every readable mapping, freed blocks and the stack below its top included,
// as a core dump would hold them) holds neither the password nor the base64 text that carries it.
// The server runs in a process of its own, so that only the client's copies are in this one. The
// test keeps the secrets only masked, and unmasks them only into wiped buffers.
#include "component/wiped_text.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "component/imap/imap_connection.h"
#include "component/password.h"

namespace imap = vellumir::component::imap;
using vellumir::component::Password;
using vellumir::component::WipedText;

namespace {

constexpr unsigned char kMask = 0x5a;
// "Wiped-Login-Secret-0123456789", masked.
constexpr std::array<unsigned char, 29> kPassword{0x0d, 0x33, 0x2a, 0x3f, 0x3e, 0x77, 0x16, 0x35, 0x3d, 0x33,
                                                  0x34, 0x77, 0x09, 0x3f, 0x39, 0x28, 0x3f, 0x2e, 0x77, 0x6a,
                                                  0x6b, 0x68, 0x69, 0x6e, 0x6f, 0x6c, 0x6d, 0x62, 0x63};
// base64 of "\0user\0" and the password, as AUTHENTICATE PLAIN sends it, masked.
constexpr std::array<unsigned char, 48> kPlain{0x1b, 0x12, 0x0c, 0x20, 0x00, 0x02, 0x13, 0x1b, 0x0c, 0x68, 0x36, 0x2d,
                                               0x00, 0x0d, 0x0b, 0x2e, 0x0e, 0x1d, 0x63, 0x34, 0x3b, 0x0d, 0x6e, 0x2e,
                                               0x0f, 0x68, 0x0c, 0x30, 0x39, 0x37, 0x0c, 0x6a, 0x16, 0x0e, 0x1b, 0x22,
                                               0x17, 0x30, 0x17, 0x6a, 0x14, 0x0e, 0x03, 0x69, 0x15, 0x1e, 0x31, 0x67};

// The number of places where the masked needle stands unmasked in bytes.
template <std::size_t N>
std::size_t CountMasked(std::string_view bytes, const std::array<unsigned char, N>& needle)
{
    std::size_t found = 0;
    for (std::size_t i = 0; i + N <= bytes.size(); ++i) {
        std::size_t k = 0;
        while (k < N && (static_cast<unsigned char>(bytes[i + k]) ^ kMask) == needle[k]) {
            ++k;
        }
        found += k == N ? 1 : 0;
    }
    return found;
}

struct Found {
    std::size_t passwords = 0;
    std::size_t plainTexts = 0;
};

// Reads every readable mapping of this process but the kernel's own and any above a size no
// mapping of this test reaches, and counts the secrets in it.
Found ScanOwnMemory()
{
    std::ifstream maps("/proc/self/maps");
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string span;
        std::string permissions;
        fields >> span >> permissions;
        const bool kernels = line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos;
        if (permissions.empty() || permissions[0] != 'r' || kernels) {
            continue;
        }
        const std::uintptr_t start = std::stoull(span.substr(0, span.find('-')), nullptr, 16);
        const std::uintptr_t end = std::stoull(span.substr(span.find('-') + 1), nullptr, 16);
        if (end - start <= (std::uintptr_t{1} << 30)) {
            ranges.emplace_back(start, end);
        }
    }
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(memory, 0);
    Found found;
    std::string chunk;
    for (const auto& [start, end] : ranges) {
        chunk.resize(end - start);
        const ssize_t got = ::pread(memory, chunk.data(), chunk.size(), static_cast<off_t>(start));
        const std::string_view bytes(chunk.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
        found.passwords += CountMasked(bytes, kPassword);
        found.plainTexts += CountMasked(bytes, kPlain);
    }
    chunk.assign(chunk.size(), '\0');
    ::close(memory);
    return found;
}

// Reads a line of the client's; empty when it has gone.
std::string ReadLine(int fd)
{
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
        line += c;
        if (c == '\n') {
            break;
        }
    }
    return line;
}

void WriteText(int fd, std::string_view text)
{
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::_exit(3);
    }
}

// In a process of its own: greets with capabilities, takes the login (answering a bare
// AUTHENTICATE PLAIN with a continuation), then LOGOUT.
void Serve(int listener, const std::string& capabilities)
{
    const int fd = ::accept(listener, nullptr, nullptr);
    WriteText(fd, "* OK [CAPABILITY IMAP4rev1 " + capabilities + "] ready\r\n");
    std::string line = ReadLine(fd);
    if (line.ends_with("AUTHENTICATE PLAIN\r\n")) {
        WriteText(fd, "+ \r\n");
        ReadLine(fd);
    }
    WriteText(fd, line.substr(0, line.find(' ')) + " OK [CAPABILITY IMAP4rev1] Logged in\r\n");
    line = ReadLine(fd);
    WriteText(fd, "* BYE\r\n" + line.substr(0, line.find(' ')) + " OK Logged out\r\n");
    ::_exit(0);
}

struct LoginKind {
    const char* name;
    std::string capabilities;
};

std::ostream& operator<<(std::ostream& out, const LoginKind& kind) { return out << kind.name; }

class NoCopyOfThePassword : public testing::TestWithParam<LoginKind> {};

// Logs in as "user" with the password and logs out, against a server in a child process.
void LogInAndOut(const std::string& capabilities)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        Serve(listener, capabilities);
    }
    ::close(listener);
    {
        WipedText typed(kPassword.size());
        for (const unsigned char byte : kPassword) {
            typed += static_cast<char>(byte ^ kMask);
        }
        const Password password(typed.View());
        imap::ServerSettings settings;
        settings.host = "127.0.0.1";
        settings.port = ntohs(address.sin_port);
        settings.tls = imap::TlsMode::None;
        imap::ImapConnection connection(settings);
        connection.Login("user", password.Text());
        connection.Logout();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(server, &status, 0), server);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_P(NoCopyOfThePassword, OutlivesTheLogin)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed blocks in quarantine and its shadow maps terabytes: the scan "
                    "would read what the allocator under test never frees";
#endif
    LogInAndOut(GetParam().capabilities);
    const Found found = ScanOwnMemory();
    EXPECT_EQ(found.passwords, 0u) << "copies of the password";
    EXPECT_EQ(found.plainTexts, 0u) << "copies of the AUTHENTICATE PLAIN text";
}

INSTANTIATE_TEST_SUITE_P(WipedText, NoCopyOfThePassword,
                         testing::Values(LoginKind{"PlainInTheFirstLine", "AUTH=PLAIN SASL-IR"},
                                         LoginKind{"PlainAfterAContinuation", "AUTH=PLAIN"},
                                         LoginKind{"Login", "IDLE"}),
                         [](const testing::TestParamInfo<LoginKind>& info) { return std::string(info.param.name); });

}  // namespace
