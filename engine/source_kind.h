// What kind of source a path given to the import is, decided from what is on disk in this
// order: a directory holding prefs.js is a whole Thunderbird profile; a directory holding a
// *.msf file, a *.sbd/ directory, msgFilterRules.dat or popstate.dat is a Thunderbird mail
// directory; a file that starts as an mbox is an mbox file; a directory whose every regular file
// (one at least) ends in ".mbox" holds mbox files; any other directory, or nothing at path, is an
// export tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class SourceKind { Detect, ExportTree, Profile, MailDirectory, Mbox };

// Never Detect.
SourceKind DetectSourceKind(const std::u16string& path);

// The kinds by the names a user gives them: "export", "profile", "maildir", "mbox".
std::optional<SourceKind> SourceKindNamed(std::string_view name);
