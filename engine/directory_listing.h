// The entries of one directory, sorted by name, for the sources whose order of folders and
// messages is the source's own rather than the file system's.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct DirectoryEntry {
    std::u16string name;
    bool directory = false;  // also one reached through a symbolic link
};

// Without "." and ".."; none when the directory cannot be listed.
std::optional<std::vector<DirectoryEntry>> ListDirectory(const std::u16string& path);

enum class PathKind { Missing, Directory, File };

// What is at path: a directory (also through a symbolic link), anything else, or nothing that
// can be opened.
PathKind KindOfPath(const std::u16string& path);
inline bool IsDirectory(const std::u16string& path) { return KindOfPath(path) == PathKind::Directory; }
