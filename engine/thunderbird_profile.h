// The mail directories of a whole Thunderbird profile, read from its prefs.js, in the order they
// are imported, each with the store folder it goes to. Nothing here calls the store.
//
// Which account goes where:
// - The default account (mail.accountmanager.defaultaccount) fills the top of the store: its
//   Inbox is the store's Inbox, its Sent folder Sent Items. Without a default account whose
//   directory is there, Local Folders (mail.accountmanager.localfoldersserver, else the first
//   account of type "none") takes the top; without either, nothing does.
// - Every other account, in the order of mail.accountmanager.accounts, becomes one folder at the
//   top named after the account (mail.server.<server>.name, else its directory's name), holding
//   its folders as they are. Local Folders is read also when that list leaves it out.
// - Of two accounts with one name, the later one's folder is "<name> (2)" (then "(3)", ...):
//   merging them would mix two accounts' Inboxes in one folder with no way to part them again.
//   So is an account named like a folder at the top of the account on top.
// - Feed (rss) and news (nntp) accounts are read like mail accounts: their directories hold whole
//   messages in the same storage, and what a feed or a news server has dropped since may be kept
//   only here. Chat (im) accounts hold no mail and are passed over with a log line.
// - An account that names no server or directory, or whose directory is missing, is passed over
//   with a log line that names it and where its directory was looked for; the others go on. Two
//   accounts with one directory: it is read once, for the first.
//
// Where an account's directory is: directory-rel ("[ProfD]Mail/Local Folders", relative to this
// profile) when it is there; else the absolute directory; else, for a profile moved or copied
// from where it was written, the absolute directory's last two names (Mail/<x>, ImapMail/<x> or
// News/<x>) inside this profile.
#pragma once

#include <string>
#include <vector>

#include "engine/mail_source.h"

enum class MailStorage { Mbox, Maildir };

struct ProfileMailDirectory {
    // Folder names under the store's root; empty for the root itself.
    std::vector<std::u16string> targetPath;
    std::u16string directory;
    MailStorage storage = MailStorage::Mbox;
    // As prefs.js names the account; the target folder may add " (n)" to it.
    std::u16string accountName;

    friend bool operator==(const ProfileMailDirectory&, const ProfileMailDirectory&) = default;
};

// profileDirectory holds prefs.js. Adds a log line to notes for each account passed over. Raises
// com_error, with a description naming prefs.js by its path, when the file cannot be read, does
// not parse (the description gives the line), or names no mail account.
std::vector<ProfileMailDirectory> ReadThunderbirdProfile(const std::u16string& profileDirectory,
                                                         std::vector<std::u16string>& notes);

// The profile as one source (mail_source.h): the folders of the account on top are the top's,
// each other account a folder of the top holding the folders of its directory. The top's row is
// the profile's; an account's row is its directory's. Raises as ReadThunderbirdProfile does.
SourceFolder ProfileFolders(const std::u16string& profileDirectory);
