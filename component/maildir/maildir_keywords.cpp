#include "component/maildir/maildir_keywords.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "component/header_fields.h"
#include "component/store_error.h"
#include "component/unique_fd.h"

namespace vellumir::component {

namespace {

constexpr std::string_view kFileName = "dovecot-keywords";
// Beside the table, so that the rename stays on one file system; not a name of the server's.
constexpr std::string_view kNewFileName = "dovecot-keywords.vellumir-new";

std::string ReadWhole(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno == ENOENT) {
            return {};
        }
        ThrowSystemError("Cannot read the keywords of folder", path, errno);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ThrowSystemError("Cannot read the keywords of folder", path, errno);
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

MaildirKeywords::MaildirKeywords(std::string mailDir) : m_mailDir(std::move(mailDir)) { Read(); }

// Lines that are not "N name" with N below 26 are not the server's: they are skipped.
void MaildirKeywords::Read()
{
    const std::string text = ReadWhole(m_mailDir + "/" + std::string(kFileName));
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        std::size_t index = 0;
        std::size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9' && digits < 3) {
            index = index * 10 + static_cast<std::size_t>(line[digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits + 1 >= line.size() || line[digits] != ' ' || index >= kMaxKeywords) {
            continue;
        }
        m_names[index] = std::string(line.substr(digits + 1));
    }
}

std::optional<char> MaildirKeywords::Letter(std::string_view keyword)
{
    std::optional<std::size_t> free;
    for (std::size_t i = 0; i < kMaxKeywords; ++i) {
        if (EqualsIgnoringCase(m_names[i], keyword)) {
            return static_cast<char>('a' + i);
        }
        if (!free && m_names[i].empty()) {
            free = i;
        }
    }
    if (!free) {
        return std::nullopt;
    }
    m_names[*free] = std::string(keyword);
    try {
        Write();
    } catch (...) {
        m_names[*free].clear();
        throw;
    }
    return static_cast<char>('a' + *free);
}

void MaildirKeywords::Write() const
{
    std::string text;
    for (std::size_t i = 0; i < kMaxKeywords; ++i) {
        if (!m_names[i].empty()) {
            text += std::to_string(i) + " " + m_names[i] + "\n";
        }
    }
    const std::string path = m_mailDir + "/" + std::string(kFileName);
    const std::string newPath = m_mailDir + "/" + std::string(kNewFileName);
    UniqueFd fd(::open(newPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        ThrowSystemError("Cannot write the keywords of folder", newPath, errno);
    }
    std::string_view data = text;
    int error = 0;
    while (!data.empty() && error == 0) {
        const ssize_t written = ::write(fd.Get(), data.data(), data.size());
        if (written < 0 && errno != EINTR) {
            error = errno;
        } else if (written > 0) {
            data.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    if (const int closeError = fd.Close(); error == 0) {
        error = closeError;
    }
    if (error == 0 && ::rename(newPath.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(newPath.c_str());
        ThrowSystemError("Cannot write the keywords of folder", path, error);
    }
}

}  // namespace vellumir::component
