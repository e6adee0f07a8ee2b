// Which directory a path leads to, whatever links it passes through: the walk keeps the identities
// of the directories it has open, so that a link back into one of them is not entered again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/windef.h"

struct DirectoryIdentity {
    DWORD volumeSerial = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;

    friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

// The identity of the directory at path; none when it cannot be opened or queried.
std::optional<DirectoryIdentity> IdentifyDirectory(const std::u16string& path);

// Keeps one directory's identity on the chain of open directories while the guard lives.
class OpenDirectoryGuard {
public:
    OpenDirectoryGuard(std::vector<DirectoryIdentity>& chain, std::optional<DirectoryIdentity> identity);
    OpenDirectoryGuard(const OpenDirectoryGuard&) = delete;
    OpenDirectoryGuard& operator=(const OpenDirectoryGuard&) = delete;
    ~OpenDirectoryGuard();

private:
    std::vector<DirectoryIdentity>& m_chain;
    bool m_pushed;
};
