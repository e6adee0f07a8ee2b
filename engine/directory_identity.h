// Which directory a path leads to, whatever links it passes through. The walk enters each
// directory once per pass, by the first way it finds in, and never the store's own directory;
// both are decided by identity, not by path.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <utility>

#include "platform/windef.h"

struct DirectoryIdentity {
    DWORD volumeSerial = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;

    friend auto operator<=>(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

// The identity of the directory at path; none when it cannot be opened or queried.
std::optional<DirectoryIdentity> IdentifyDirectory(const std::u16string& path);

// True when the directory at path is directory itself or lies anywhere below it, following
// ".." up from path to the top of the file system. False when path cannot be identified.
bool LiesWithin(const std::u16string& path, const DirectoryIdentity& directory);

// A directory known by its path that may come into being only later (a store may make its
// directory at its first write). It is looked up again at each question until it has been found
// once; from then on its identity is kept.
class DirectoryAtPath {
public:
    explicit DirectoryAtPath(std::u16string path) : m_path(std::move(path)) {}

    const std::u16string& Path() const { return m_path; }
    // None while nothing exists at the path.
    std::optional<DirectoryIdentity> Identity();
    bool Is(const DirectoryIdentity& identity);

private:
    std::u16string m_path;
    std::optional<DirectoryIdentity> m_identity;
};
