#include "component/imap/password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "component/store_error.h"
#include "component/unique_fd.h"

namespace vellumir::component {

namespace {

// The longest password and a CRLF: enough to see where a first line of full length ends.
constexpr std::size_t kBufferBytes = kMaxPasswordBytes + 2;

class PasswordFileReader {
public:
    PasswordFileReader(const std::string& path, std::string_view origin)
        : m_path(path), m_named(path + " (" + std::string(origin) + ")")
    {
    }

    Password Read() const;

private:
    [[noreturn]] void Refuse(HRESULT hr, const std::string& problem) const
    {
        throw StoreError(hr, "The password file " + m_named + " " + problem);
    }
    [[noreturn]] void RefuseSystemError(int error) const
    {
        throw StoreError(ResultFromErrno(error), "Cannot read the password file " + m_named + ": " + ErrnoText(error));
    }

    UniqueFd Open() const;
    void CheckPrivate(int fd) const;
    void ReadFirstLine(int fd, WipedText& buffer) const;

    std::string m_path;
    std::string m_named;  // the path and where it was set, as error texts show it
};

std::string OctalMode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

UniqueFd PasswordFileReader::Open() const
{
    // O_NOFOLLOW: a link could lead anywhere, and its target's owner and mode are not the link's.
    // O_NONBLOCK: a FIFO in the file's place would otherwise wait for a writer.
    UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.Valid()) {
        return fd;
    }
    if (errno == ELOOP) {
        Refuse(E_INVALIDARG, "is a symbolic link: name the file itself");
    }
    RefuseSystemError(errno);
}

void PasswordFileReader::CheckPrivate(int fd) const
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        RefuseSystemError(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        Refuse(E_INVALIDARG, "is not a regular file");
    }
    if (status.st_uid != ::geteuid()) {
        Refuse(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "belongs to user id " + std::to_string(status.st_uid) +
                                                            ", not to this user (id " + std::to_string(::geteuid()) +
                                                            "): only a file of one's own may hold the password");
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        const bool readable = (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
        Refuse(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
               std::string(readable ? "is readable by" : "is open to") + " others than its owner (mode " +
                   OctalMode(status.st_mode) + "); make it private with chmod 600 " + m_path);
    }
}

// Reads into buffer until the first line ends or the file does.
void PasswordFileReader::ReadFirstLine(int fd, WipedText& buffer) const
{
    std::size_t length = 0;
    while (length < kBufferBytes && buffer.View().find('\n') == std::string_view::npos) {
        const ssize_t count = ::read(fd, buffer.Data() + length, kBufferBytes - length);
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            RefuseSystemError(errno);
        }
        length += static_cast<std::size_t>(count);
        buffer.Resize(length);
    }
}

Password PasswordFileReader::Read() const
{
    const UniqueFd fd = Open();
    CheckPrivate(fd.Get());
    // Made before the first byte is read: the process is kept out of core dumps from then on.
    WipedText buffer(kBufferBytes);
    ReadFirstLine(fd.Get(), buffer);
    std::string_view line = buffer.View();
    const std::size_t newline = line.find('\n');
    // Without a line end in what was read, a line longer than the limit is longer still.
    line = line.substr(0, newline);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    if (line.size() > kMaxPasswordBytes) {
        Refuse(E_INVALIDARG,
               "has a first line longer than " + std::to_string(kMaxPasswordBytes) + " bytes, too long for a password");
    }
    if (line.empty()) {
        Refuse(E_INVALIDARG, "holds no password: its first line is empty");
    }
    // A login sends the password where a NUL separates fields or ends the text.
    if (line.find('\0') != std::string_view::npos) {
        Refuse(E_INVALIDARG, "holds a NUL byte in its first line, which no password can carry");
    }
    return Password(line);
}

}  // namespace

Password ReadPasswordFile(const std::string& path, std::string_view origin)
{
    return PasswordFileReader(path, origin).Read();
}

}  // namespace vellumir::component
