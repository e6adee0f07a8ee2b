/*
 * Enumerates a directory for FindFirstFileW and FindNextFileW. The pattern is split at its last
 * '/' into a directory, which is opened with opendir, and a name pattern; both are kept in a
 * FindObject that is entered into the handle table. Each Next reads entries until one whose
 * decoded name matches, then fills WIN32_FIND_DATAW with that entry's attributes and name.
 * FindFirstFileW hands out a handle only after a first match has been found.
 */
#include "platform/find_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_names.h"
#include "platform/handle_table.h"

namespace {

// Lets unique_ptr close the stream on each early return in FindFirstFileW, and when the object is
// destroyed without Close.
struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

class FindObject final : public HandleObject {
public:
    FindObject(std::unique_ptr<DIR, DirectoryCloser> directory, std::u16string pattern)
        : m_directory(std::move(directory)), m_pattern(std::move(pattern))
    {
    }

    int Close() override
    {
        // Releasing before closedir makes a second Close a no-op that returns 0, and keeps the
        // deleter from closing the stream again.
        DIR* directory = m_directory.release();
        return directory == nullptr || ::closedir(directory) == 0 ? 0 : errno;
    }

    // The next entry that matches the pattern: TRUE, or FALSE with ERROR_NO_MORE_FILES at the end
    // or the code of a failed read.
    BOOL Next(WIN32_FIND_DATAW& data);

private:
    std::unique_ptr<DIR, DirectoryCloser> m_directory;
    std::u16string m_pattern;
};

// '*' any run of characters, '?' one character, the rest itself.
bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name)
{
    // Greedy matching that backtracks to the last '*': starAt is that star and resumeAt is the
    // name position it has swallowed up to. On a mismatch the star takes one more character.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starAt = std::u16string_view::npos;
    std::size_t resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starAt = p++;
            resumeAt = n;
        } else if (starAt != std::u16string_view::npos) {
            // Example: "a*c" against "abc": 'a' matches, the star is recorded at name position 1,
            // 'c' fails on 'b', so the star takes 'b' and 'c' then matches 'c'.
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "a*" matches "a".
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    // An empty pattern matches only an empty name; FindFirstFileW refuses an empty pattern before
    // it gets here.
    return p == pattern.size();
}

bool Matches(std::u16string_view pattern, std::u16string_view name)
{
    // "*.*" has always meant every name, also those without a dot.
    return pattern == u"*.*" || MatchesWildcard(pattern, name);
}

// Attributes as the platform reports them, following symbolic links for the directory bit.
DWORD AttributesOf(DIR* directory, const dirent& entry)
{
    const int dirFd = ::dirfd(directory);
    bool isLink = entry.d_type == DT_LNK;
    bool isDirectory = entry.d_type == DT_DIR;
    struct stat info {};
    // Some file systems leave d_type unknown. The entry is then stat-ed relative to the open
    // directory, without following a link, to learn what it is.
    if (entry.d_type == DT_UNKNOWN && ::fstatat(dirFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        isLink = S_ISLNK(info.st_mode);
        isDirectory = S_ISDIR(info.st_mode);
    }
    if (isLink) {
        // A dangling link, or one whose target we may not look at, stays a non-directory entry.
        isDirectory = ::fstatat(dirFd, entry.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    // A plain entry, or one whose type could not be learnt, has no bits set and reports
    // FILE_ATTRIBUTE_NORMAL.
    DWORD attributes = 0;
    if (isDirectory) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    if (isLink) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

void FillFindData(WIN32_FIND_DATAW& data, DWORD attributes, const std::u16string& name)
{
    data.dwFileAttributes = attributes;
    // A Linux name has at most 255 bytes and each byte yields at most one unit, so it always fits.
    const std::size_t length = std::min<std::size_t>(name.size(), MAX_PATH - 1);
    std::copy_n(name.begin(), length, data.cFileName);
    // Zero-fills the rest, so cFileName is always terminated and holds nothing from an earlier
    // entry.
    std::fill(data.cFileName + length, data.cFileName + MAX_PATH, u'\0');
}

BOOL FindObject::Next(WIN32_FIND_DATAW& data)
{
    for (;;) {
        // readdir returns null both at the end and on error, so errno is cleared first to tell the
        // two apart. The loop skips every non-matching entry, including "." and ".." when the
        // pattern excludes them.
        errno = 0;
        const dirent* entry = ::readdir(m_directory.get());
        if (entry == nullptr) {
            SetLastError(errno == 0 ? ERROR_NO_MORE_FILES : ErrorCodeFromErrno(errno));
            return FALSE;
        }
        // Decoded with bytes kept, so the name opens again through EncodeFileName.
        const std::u16string name = DecodeFileName(entry->d_name);
        if (Matches(m_pattern, name)) {
            FillFindData(data, AttributesOf(m_directory.get(), *entry), name);
            return TRUE;
        }
    }
}

HANDLE FailHandle(DWORD code)
{
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

DWORD OpenDirectoryErrorCode(int error, const std::string& directory)
{
    // The stat follows symbolic links. A path that exists but is not a directory gives
    // ERROR_DIRECTORY; one that does not exist gives ERROR_PATH_NOT_FOUND.
    if (error == ENOENT || error == ENOTDIR) {
        struct stat info {};
        const bool existsAsOther = ::stat(directory.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
        return existsAsOther ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
    }
    return ErrorCodeFromErrno(error);
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
    if (pattern == nullptr || data == nullptr) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    const std::u16string_view path(pattern);
    const std::size_t slash = path.find_last_of(u'/');
    const std::u16string namePattern(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
    // A path ending in '/' has no name pattern and matches nothing.
    if (namePattern.empty()) {
        return FailHandle(ERROR_FILE_NOT_FOUND);
    }
    const std::u16string_view directoryPath =
        slash == std::u16string_view::npos ? u"." : path.substr(0, slash == 0 ? 1 : slash);
    const std::optional<std::string> directoryBytes = EncodeFileName(directoryPath);
    if (!directoryBytes) {
        return FailHandle(ERROR_INVALID_NAME);
    }
    std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(directoryBytes->c_str()));
    if (!directory) {
        return FailHandle(OpenDirectoryErrorCode(errno, *directoryBytes));
    }
    auto find = std::make_shared<FindObject>(std::move(directory), namePattern);
    // The object was never entered into the handle table, so on failure its DIR is closed when
    // find goes out of scope. An empty directory reports ERROR_FILE_NOT_FOUND rather than
    // ERROR_NO_MORE_FILES.
    if (!find->Next(*data)) {
        if (GetLastError() == ERROR_NO_MORE_FILES) {
            SetLastError(ERROR_FILE_NOT_FOUND);
        }
        return INVALID_HANDLE_VALUE;
    }
    return InsertHandleObject(std::move(find));
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data)
{
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A handle of another kind yields null here, so it is refused with ERROR_INVALID_HANDLE rather
    // than read as an enumeration.
    const std::shared_ptr<FindObject> object = HandleObjectAs<FindObject>(find);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->Next(*data);
}

BOOL FindClose(HANDLE find) { return CloseHandleOfKind<FindObject>(find); }
