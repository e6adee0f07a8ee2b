/*
 * Finds the home directory from the environment or the user database, and expands a leading tilde
 * with it.
 */
#include "platform/home_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/file_names.h"

std::optional<std::string> HomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home);
    }
    // This is a fixed buffer for the strings of the user entry, and if it is too small getpwuid_r
    // fails and none is given.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

std::u16string ExpandHomeDirectory(const std::u16string& path)
{
    if (path != u"~" && !path.starts_with(u"~/")) {
        return path;
    }
    const std::optional<std::string> home = HomeDirectory();
    if (!home) {
        return path;
    }
    // substr(1) keeps the slash and the rest, so "~/mail" with home /home/u becomes
    // "/home/u/mail".
    return DecodeFileName(*home) + path.substr(1);
}
