// A directory tree on disk for one test, removed with everything in it when the object goes.
// Paths given to the builder are relative to the tree's root and use '/'; their bytes are used
// as they stand, so a name need not be valid UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class FixtureTree {
public:
    FixtureTree();
    ~FixtureTree();
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    // The root, open to every user so that cases run as an unprivileged user can reach it.
    const std::string& Root() const { return m_root; }
    std::u16string WideRoot() const;
    std::string Path(std::string_view relative) const;
    std::u16string WidePath(std::string_view relative) const;

    // Each creates missing parent directories and gives the full path.
    std::string Dir(std::string_view relative);
    std::string File(std::string_view relative, std::string_view bytes = {});
    std::string Symlink(std::string_view relative, std::string_view target);
    void Chmod(std::string_view relative, mode_t mode);

private:
    void MakeParents(std::string_view relative);

    std::string m_root;
};

// The entry names of a directory in the order the platform's enumeration gives them.
std::vector<std::u16string> ListEntries(const std::u16string& directory);

// The bytes of the file at path; std::runtime_error when it cannot be read.
std::string FileContents(const std::string& path);
// The permission bits of what path names (links followed); std::runtime_error when it cannot be reached.
unsigned FileMode(const std::string& path);

// UTF-8 (or any bytes) to the UTF-16 the file API gives for them, and back for messages.
std::u16string Wide(std::string_view bytes);
std::string Narrow(std::u16string_view text);
