// Folder names of the Maildir store: which names a folder may have, and their on-disk form.
//
// The store keeps one directory per folder, named by the folder's name in UTF-8, so a mail
// server given the store's location line lists the folder under that same name. A name is
// accepted only when that server would accept it for a new folder too, and when it cannot lead
// anywhere but into its parent's directory: everything else is refused, never rewritten.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumir::component {

// The directory inside every folder's directory that holds its cur/, new/ and tmp/; folders
// may therefore be named "cur", "new" or "tmp", but not this.
inline constexpr std::string_view kMailDirName = ".maildir";
// The directory of the store's root that holds the folder tree; the server keeps its own files
// beside it, where no folder name can reach them.
inline constexpr std::string_view kFoldersDirName = "folders";
// The on-disk name of the store's Inbox, which the server serves as its INBOX.
inline constexpr std::string_view kInboxDirName = "INBOX";
// The name the root folder gives its Inbox child.
inline constexpr std::u16string_view kInboxName = u"Inbox";

enum class NameLevel { TopLevel, Nested };

// The on-disk name of a folder called name, or nullopt when the store refuses that name:
// empty, "." or "..", ".maildir", a '/' or any control character (NUL included), text that is
// not valid UTF-16, more than 255 bytes in UTF-8, or at the top level a leading '~'.
// A top-level name that reads "inbox" in any case is valid; it names the Inbox (IsInboxName).
std::optional<std::string> DiskNameOf(std::u16string_view name, NameLevel level);

// The folder name of a directory entry, or nullopt when the entry is no folder of this store
// (not UTF-8, or a name DiskNameOf refuses).
std::optional<std::u16string> FolderNameOf(std::string_view diskName, NameLevel level);

// True for "inbox" in any letter case: at the top level the server takes every such name for
// its INBOX.
bool IsInboxName(std::u16string_view name);

}  // namespace vellumir::component
