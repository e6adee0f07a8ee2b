/*
 * Gives component tests sorted views of what a store leaves on disk, and a tmpfs they can make
 * fail. Snapshot maps each relative path to its kind and contents, so two snapshots are equal only
 * when nothing below the root changed. SmallFileSystem mounts on a fresh temporary directory and
 * records a refused mount instead of throwing. Its remount methods report a refusal as false.
 */
#include "tests/component/store_files.h"

#include "tests/support/fixture_tree.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace store_files {

std::vector<std::string> List(const std::string& directory)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorted because directory_iterator yields entries in no set order.
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> snapshot;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        // Checked before is_directory, which follows links: a link is recorded by its target and
        // never walked into.
        if (entry.is_symlink()) {
            snapshot[relative] = "link " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            snapshot[relative] = "dir";
        } else {
            snapshot[relative] = "file " + FileContents(entry.path().string());
        }
    }
    return snapshot;
}

bool IsDirectory(const std::string& path)
{
    struct stat status {};
    // lstat is used, so a link to a directory does not count as a directory.
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

std::time_t ModificationTime(const std::string& path)
{
    struct stat status {};
    // stat follows links, unlike IsDirectory and Exists.
    if (stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path);
    }
    return status.st_mtime;
}

std::vector<std::string> NewMessages(const std::string& mailDir)
{
    std::vector<std::string> messages;
    for (const std::string& name : List(mailDir + "/new")) {
        messages.push_back(FileContents(mailDir + "/new/" + name));
    }
    // Sorted by contents, so file names do not decide the order.
    std::sort(messages.begin(), messages.end());
    return messages;
}

SmallFileSystem::SmallFileSystem(const std::string& options)
{
    std::string pattern = (fs::temp_directory_path() / "vellumir-small-fs-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string itself.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
    if (mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
        m_mounted = true;
    } else {
        // A refused mount leaves the directory made and is reported through Reason, not thrown.
        m_reason = std::string("cannot mount a small tmpfs here (") + std::strerror(errno) + ")";
    }
}

SmallFileSystem::~SmallFileSystem()
{
    if (m_mounted) {
        // MNT_DETACH detaches the mount even while files on it are still open, so rmdir can then
        // remove the mount point.
        umount2(m_path.c_str(), MNT_DETACH);
    }
    rmdir(m_path.c_str());
}

bool SmallFileSystem::MakeReadOnly()
{
    return mount("tmpfs", m_path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace store_files

namespace store_files {

bool SmallFileSystem::LimitNewEntries(unsigned long entries)
{
    struct statvfs status {};
    if (statvfs(m_path.c_str(), &status) != 0) {
        return false;
    }
    // The limit is the inodes in use plus entries: with 5 in use and entries 2, the limit becomes
    // nr_inodes=7.
    const std::string options = "nr_inodes=" + std::to_string(status.f_files - status.f_ffree + entries);
    return mount("tmpfs", m_path.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
}

}  // namespace store_files
