#include "component/maildir/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "component/store_error.h"

namespace vellumir::component {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

bool IsDirectoryEntry(int dirFd, const dirent& entry)
{
    if (entry.d_type != DT_UNKNOWN) {
        return entry.d_type == DT_DIR;
    }
    struct stat status {};
    return ::fstatat(dirFd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::vector<std::string> ListDirectory(const std::string& directory, ListedEntries which)
{
    UniqueDir dir(::opendir(directory.c_str()));
    if (!dir) {
        ThrowSystemError("Cannot list folder", directory, errno);
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." &&
            (which == ListedEntries::All || IsDirectoryEntry(::dirfd(dir.get()), *entry))) {
            names.emplace_back(name);
        }
        errno = 0;
    }
    if (errno != 0) {
        ThrowSystemError("Cannot list folder", directory, errno);
    }
    return names;
}

}  // namespace vellumir::component
