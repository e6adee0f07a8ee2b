#include "component/maildir/maildir_keywords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "mail/header_fields.h"
#include "component/store_error.h"
#include "component/unique_fd.h"

namespace vellumir::component {

namespace {

constexpr std::string_view kFileName = "dovecot-keywords";
// The server's lock for the folder's files, the keyword table among them.
constexpr std::string_view kLockedFileName = "dovecot-uidlist";
// The server writes the new table here, under the lock, and renames it over the table.
constexpr std::string_view kNewFileSuffix = ".lock";

using KeywordNames = std::array<std::string, MaildirKeywords::kMaxKeywords>;  // empty: the letter is free

struct TableFile {
    std::string text;
    std::optional<std::time_t> modified;  // nullopt when there is no file
};

TableFile ReadWhole(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno == ENOENT) {
            return {};
        }
        ThrowSystemError("Cannot read the keywords of folder", path, errno);
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        ThrowSystemError("Cannot read the keywords of folder", path, errno);
    }
    TableFile file{{}, status.st_mtime};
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
            return file;
        }
        file.text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Lines that are not "N name" with N below 26 are not the server's: they are skipped.
KeywordNames ParseTable(std::string_view rest)
{
    KeywordNames names;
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
        if (digits == 0 || digits + 1 >= line.size() || line[digits] != ' ' || index >= names.size()) {
            continue;
        }
        names[index] = std::string(line.substr(digits + 1));
    }
    return names;
}

std::optional<std::size_t> IndexOf(const KeywordNames& names, std::string_view keyword)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!names[i].empty() && mail::EqualsIgnoringCase(names[i], keyword)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> FreeIndex(const KeywordNames& names)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) {
            return i;
        }
    }
    return std::nullopt;
}

void WriteAll(int fd, std::string_view data, int& error)
{
    while (!data.empty() && error == 0) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno != EINTR) {
            error = errno;
        } else if (written > 0) {
            data.remove_prefix(static_cast<std::size_t>(written));
        }
    }
}

}  // namespace

MaildirKeywords::MaildirKeywords(std::string mailDir, DotLockLimits lockLimits)
    : m_mailDir(std::move(mailDir)), m_lockLimits(lockLimits)
{
    m_names = ParseTable(ReadWhole(FilePath()).text);
}

std::string MaildirKeywords::FilePath() const { return m_mailDir + "/" + std::string(kFileName); }

std::optional<char> MaildirKeywords::Letter(std::string_view keyword)
{
    // A letter once given keeps its name, so a keyword known already needs neither lock nor file.
    if (const std::optional<std::size_t> known = IndexOf(m_names, keyword)) {
        return static_cast<char>('a' + *known);
    }
    return AddUnderLock(keyword);
}

std::optional<char> MaildirKeywords::AddUnderLock(std::string_view keyword)
{
    const DotLock lock(m_mailDir + "/" + std::string(kLockedFileName), m_lockLimits,
                       "Cannot lock the keywords of folder " + FilePath());
    const TableFile file = ReadWhole(FilePath());
    Names names = ParseTable(file.text);
    bool changed = false;
    // Letters this table gave that the file lost (someone replaced it) still name their keywords
    // in the messages that carry them.
    for (std::size_t i = 0; i < kMaxKeywords; ++i) {
        if (names[i].empty() && !m_names[i].empty() && !IndexOf(names, m_names[i])) {
            names[i] = m_names[i];
            changed = true;
        }
    }
    std::optional<std::size_t> index = IndexOf(names, keyword);
    if (!index) {
        index = FreeIndex(names);
        if (index) {
            names[*index] = std::string(keyword);
            changed = true;
        }
    }
    if (changed) {
        Write(names, file.modified);
    }
    m_names = std::move(names);
    return index ? std::optional<char>(static_cast<char>('a' + *index)) : std::nullopt;
}

void MaildirKeywords::Write(const Names& names, std::optional<std::time_t> replacedTime) const
{
    std::string text;
    for (std::size_t i = 0; i < kMaxKeywords; ++i) {
        if (!names[i].empty()) {
            text += std::to_string(i) + " " + names[i] + "\n";
        }
    }
    const std::string path = FilePath();
    const std::string newPath = path + std::string(kNewFileSuffix);
    // One left by a writer that was killed: under the lock, nobody else writes it.
    ::unlink(newPath.c_str());
    UniqueFd fd(::open(newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        ThrowSystemError("Cannot write the keywords of folder", newPath, errno);
    }
    int error = 0;
    WriteAll(fd.Get(), text, error);
    struct stat status {};
    if (error == 0 && ::fstat(fd.Get(), &status) != 0) {
        error = errno;
    }
    if (error == 0 && replacedTime && status.st_mtime <= *replacedTime) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {*replacedTime + 1, 0}};
        if (::futimens(fd.Get(), times) != 0) {
            error = errno;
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
