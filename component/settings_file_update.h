// Writing chosen values into the settings file (store.conf) that people also edit by hand: every
// other line stays as it was, comments and blank lines included, and a reader never sees half a
// file. The new text goes to a file beside it (O_EXCL, the old file's mode, 0600 for a new one),
// is flushed to disk and renamed over the old one; the directory is flushed after the rename.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vellumir::component {

// A key and the value it is to have; an empty value removes the key's line.
using SettingChange = std::pair<std::string, std::string>;

// The settings file's text with changes made: the line of each key changed in place (its first
// line; a file with a key twice is refused before it comes here), a key not there yet added at the
// end, a removed key's line dropped. A byte-order mark before the first line stays; every line ends with a line end.
std::string ChangedSettingsText(const std::string& text, const std::vector<SettingChange>& changes);

// Writes changes to the settings file at path (where a symbolic link there leads), making its
// directory (0700) when there is none.
// Throws StoreError naming the file and the system's reason; the old file is then left as it was.
void UpdateSettingsFile(const std::string& path, const std::vector<SettingChange>& changes);

}  // namespace vellumir::component
