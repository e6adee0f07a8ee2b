/*
 * ListDirectory collects entries with FindFirstFileW and FindNextFileW, drops "." and "..", and
 * sorts the rest by name. KindOfPath opens the path for its attributes only and tells a directory
 * from anything else.
 */
#include "engine/directory_listing.h"

#include <algorithm>

#include "engine/scoped_handles.h"
#include "platform/errhandlingapi.h"

std::optional<std::vector<DirectoryEntry>> ListDirectory(const std::u16string& path)
{
    const std::u16string pattern = path + u"/*.*";
    WIN32_FIND_DATAW entry{};
    FindHandle find(FindFirstFileW(pattern.c_str(), &entry));
    if (!find.IsValid()) {
        // A pattern that matches nothing counts as an empty directory, not a failure.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return std::vector<DirectoryEntry>();
        }
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    do {
        std::u16string name = entry.cFileName;
        if (name != u"." && name != u"..") {
            entries.push_back({std::move(name), (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
        }
    } while (FindNextFileW(find.Get(), &entry));
    // The order is by UTF-16 code unit with no case folding, so "B" (0x42) comes before "a"
    // (0x61).
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return entries;
}

PathKind KindOfPath(const std::u16string& path)
{
    // Access 0 with full sharing keeps no other reader out, and backup semantics let a directory
    // be opened at all.
    const FileHandle opened(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!opened.IsValid() || !GetFileInformationByHandle(opened.Get(), &information)) {
        return PathKind::Missing;
    }
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::File;
}
