// A Thunderbird profile on disk for a test, under a fixture tree: prefs.js as Thunderbird writes
// it (its header comment, then one user_pref line per setting, sorted by name) and the
// directories of its accounts.
#pragma once

#include <map>
#include <string>

#include "tests/support/fixture_tree.h"

class Profile {
public:
    Profile(FixtureTree& tree, std::string relative) : m_tree(tree), m_relative(std::move(relative)) {}

    std::u16string WideRoot() const { return m_tree.WidePath(m_relative); }

    // literal: the value as it stands in the file, quotes and escapes included.
    void Set(const std::string& name, const std::string& literal) { m_prefs[name] = literal; }
    void Unset(const std::string& name) { m_prefs.erase(name); }

    // A server as the account set-up leaves it, its directory in both forms under the profile
    // (and made there, with an empty Inbox and its summary; INBOX for IMAP), as written on the machine where the
    // profile was first used.
    void Server(const std::string& server, const std::string& type, const std::string& nameLiteral,
                const std::string& directory);
    void Account(const std::string& key, const std::string& server);
    // The usual three: the default account account1 (IMAP, ImapMail/imap.example.com, named
    // ann@example.com), account2 (POP, Mail/pop.example.net, named Work) and account3, Local
    // Folders (Mail/Local Folders).
    void UsualAccounts();
    void Write();

    static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

private:
    FixtureTree& m_tree;
    std::string m_relative;
    std::map<std::string, std::string> m_prefs;
};
