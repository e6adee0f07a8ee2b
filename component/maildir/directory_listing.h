// The names in a directory, read with one pass of readdir.
#pragma once

#include <string>
#include <vector>

namespace vellumir::component {

enum class ListedEntries { All, DirectoriesOnly };

// The entry names of directory, without "." and "..", in the order the directory gives them.
// Throws StoreError ("Cannot list folder <path>: <reason>") when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& directory, ListedEntries which = ListedEntries::All);

}  // namespace vellumir::component
