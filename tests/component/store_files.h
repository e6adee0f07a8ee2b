// Looking at a store on disk from the tests: listings, snapshots, times, and small file
// systems that fill up or refuse writes.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace store_files {

// Entry names of a directory, sorted, without "." and "..".
std::vector<std::string> List(const std::string& directory);
// Every path below root (relative, sorted) with its kind and, for files, contents: for
// checking that something was left exactly as it was.
std::map<std::string, std::string> Snapshot(const std::string& root);
bool IsDirectory(const std::string& path);
bool Exists(const std::string& path);
std::time_t ModificationTime(const std::string& path);
// The contents of every message file in mailDir/new, sorted.
std::vector<std::string> NewMessages(const std::string& mailDir);

// A tmpfs mounted on a directory of its own for one test, unmounted when the object goes.
// Mounting needs privileges: Mounted() is false (and Reason() says why) where the machine
// refuses.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& options);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Reason() const { return m_reason; }
    const std::string& Path() const { return m_path; }
    // Makes it read-only; false when the remount is refused.
    bool MakeReadOnly();
    // Leaves room for this many more files or directories; false when the remount is refused.
    bool LimitNewEntries(unsigned long entries);

private:
    std::string m_path;
    std::string m_reason;
    bool m_mounted = false;
};

}  // namespace store_files
