// The folders of a Thunderbird mail directory (a profile's Mail/Local Folders, a POP account's
// directory, ImapMail/<server>) and of mbox files, as source folder trees (mail_source.h).
//
// In a mail directory each mbox file is a folder and NAME.sbd/ holds the sub-folders of NAME;
// in Maildir storage a folder is a directory NAME/ with cur/, each file in it one message. Names
// stay as they are on disk: dots and all, and the 8 hex digits of a name Thunderbird hashed (its
// .msf summary, which knows the shown name, is not read). Thunderbird's own files are passed
// over by exact name; any other file that does not start as an mbox (nor is an empty one beside
// its .msf) is passed over with a log line.
//
// A folder tree of several mail directories (a whole profile) is built from the children of
// each one's MailDirectoryFolders().
#pragma once

#include <string>

#include "engine/mail_source.h"

// The tree of the mail directory at path, its top standing for path itself; its notes name each
// file or directory passed over.
SourceFolder MailDirectoryFolders(const std::u16string& path);

// The tree of mbox files at path: one mbox file, or a directory of them, each a folder under the
// top named after its file without a final ".mbox".
SourceFolder MboxFolders(const std::u16string& path);

// True for the files Thunderbird keeps beside its mail folders, which hold no mail.
bool IsThunderbirdOwnFile(const std::u16string& name);
