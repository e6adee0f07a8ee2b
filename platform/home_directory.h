// The user's home directory, and paths written with "~" for it.
#pragma once

#include <optional>
#include <string>

// $HOME when it is set and not empty, else the home directory of the user's entry in the user
// database; none when neither is known.
std::optional<std::string> HomeDirectory();

// "~" and "~/..." with the home directory put in for the "~"; any other path, "~user" among
// them, as it stands. The path as it stands also when no home directory is known.
std::u16string ExpandHomeDirectory(const std::u16string& path);
