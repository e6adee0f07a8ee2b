#include "component/settings_file_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <sstream>

#include "component/regular_file.h"
#include "component/store_error.h"
#include "component/unique_fd.h"

namespace vellumir::component {

namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

std::string KeyOfLine(std::string_view line)
{
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') {
        return {};
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return {};
    }
    std::string_view key = line.substr(first, equals - first);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) {
        key.remove_suffix(1);
    }
    return std::string(key);
}

[[noreturn]] void ThrowSystemError(const std::string& action, int error)
{
    throw StoreError(ResultFromErrno(error), action + ": " + ErrnoText(error));
}

std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

void MakeDirectories(const std::string& directory)
{
    if (directory.empty() || ::mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST) {
        return;
    }
    if (errno != ENOENT) {
        ThrowSystemError("Cannot make the directory " + directory, errno);
    }
    MakeDirectories(DirectoryOf(directory));
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        ThrowSystemError("Cannot make the directory " + directory, errno);
    }
}

// The mode the new file gets: the old file's, or 0600 for a file that is new.
mode_t ModeToKeep(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        return status.st_mode & 07777;
    }
    if (errno != ENOENT) {
        ThrowSystemError("Cannot check the settings file " + path, errno);
    }
    return 0600;
}

void WriteAll(int fd, std::string_view text, const std::string& path)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            ThrowSystemError("Cannot write " + path, errno);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// A name beside the settings file that no other writer uses.
std::string TemporaryNameFor(const std::string& path)
{
    std::random_device random;
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(random());
}

// The temporary file, removed unless it was renamed over the settings file.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : m_path(std::move(path)) {}
    ~TemporaryFile()
    {
        if (!m_kept) {
            ::unlink(m_path.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& Path() const noexcept { return m_path; }
    void Keep() noexcept { m_kept = true; }

private:
    std::string m_path;
    bool m_kept = false;
};

void FlushDirectory(const std::string& directory)
{
    const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid() || ::fsync(fd.Get()) != 0) {
        ThrowSystemError("Cannot flush the directory " + directory, errno);
    }
}

}  // namespace

std::string ChangedSettingsText(const std::string& text, const std::vector<SettingChange>& changes)
{
    const bool marked = text.starts_with(kByteOrderMark);
    std::istringstream lines(marked ? text.substr(kByteOrderMark.size()) : text);
    std::vector<bool> done(changes.size(), false);
    std::string changed(marked ? kByteOrderMark : "");
    std::string line;
    while (std::getline(lines, line)) {
        const std::string key = KeyOfLine(line);
        const auto change = std::find_if(changes.begin(), changes.end(),
                                         [&](const SettingChange& c) { return !key.empty() && c.first == key; });
        if (change == changes.end()) {
            changed += line + '\n';
            continue;
        }
        const auto index = static_cast<std::size_t>(change - changes.begin());
        if (!done[index] && !change->second.empty()) {
            changed += change->first + '=' + change->second + '\n';
        }
        done[index] = true;
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (!done[i] && !changes[i].second.empty()) {
            changed += changes[i].first + '=' + changes[i].second + '\n';
        }
    }
    return changed;
}

namespace {

// The file a symbolic link leads to, so that a settings file kept elsewhere and linked into place
// is written where it lives rather than replaced by a copy; path itself when it is no link.
std::string WrittenPath(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) {
        return path;
    }
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
    return error ? path : target.string();
}

}  // namespace

void UpdateSettingsFile(const std::string& linkedPath, const std::vector<SettingChange>& changes)
{
    const std::string path = WrittenPath(linkedPath);
    const RegularFile old = ReadRegularFile(path, "Cannot read the settings file");
    if (old.found == FileFound::NotRegular) {
        throw StoreError(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED),
                         "Cannot write the settings file " + path + ": it is not a regular file");
    }
    const std::string text = ChangedSettingsText(old.bytes, changes);
    const std::string directory = DirectoryOf(path);
    MakeDirectories(directory);
    const mode_t mode = ModeToKeep(path);
    TemporaryFile temporary(TemporaryNameFor(path));
    UniqueFd fd(::open(temporary.Path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        ThrowSystemError("Cannot create " + temporary.Path(), errno);
    }
    WriteAll(fd.Get(), text, temporary.Path());
    // The umask does not apply to fchmod: the mode is the old file's exactly.
    if (::fchmod(fd.Get(), mode) != 0) {
        ThrowSystemError("Cannot set the mode of " + temporary.Path(), errno);
    }
    if (::fsync(fd.Get()) != 0) {
        ThrowSystemError("Cannot flush " + temporary.Path(), errno);
    }
    if (const int error = fd.Close(); error != 0) {
        ThrowSystemError("Cannot write " + temporary.Path(), error);
    }
    if (::rename(temporary.Path().c_str(), path.c_str()) != 0) {
        ThrowSystemError("rename(" + temporary.Path() + ", " + path + ") failed", errno);
    }
    temporary.Keep();
    FlushDirectory(directory);
}

}  // namespace vellumir::component
