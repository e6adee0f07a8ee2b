/*
 * Turns a Thunderbird profile's prefs.js into the list of mail directories to import, each with
 * the store folder it fills. ReadPrefsFile and ReadPrefs load and parse the file, raising
 * com_error that names its path on failure. ProfileReader then walks the account keys, finds each
 * server's directory among a few candidate paths, and passes over accounts whose directory is
 * missing or already claimed by file identity. Places puts the top account first and gives every
 * other account a folder name no other account or top-level folder uses. ProfileFolders hands each
 * directory to MailDirectoryFolders and assembles one SourceFolder tree from the results.
 */
#include "engine/thunderbird_profile.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "engine/described_error.h"
#include "engine/directory_identity.h"
#include "engine/mail_directory.h"
#include "engine/scoped_handles.h"
#include "engine/thunderbird_prefs.h"
#include "platform/file_names.h"
#include "platform/wide_print.h"
#include "store/com_error.h"
#include "store/failure_text.h"

namespace {

// A directory-rel value starting with this marker is relative to the profile; the rest is appended
// to the profile's path.
constexpr std::string_view kProfilePrefix = "[ProfD]";
// The storeContractID that selects Maildir; any other value, or none, means mbox.
constexpr std::string_view kMaildirStore = "@mozilla.org/msgstore/maildirstore;1";
// The folders under a profile that hold the accounts' directories.
constexpr std::string_view kAccountParents[] = {"Mail", "ImapMail", "News"};
// prefs.js is some kilobytes; anything near this is not one.
constexpr DWORD kLargestPrefsFile = 64 * 1024 * 1024;

// Turns the Win32 code into an HRESULT and raises it with a description naming the path and the
// system's text for the code.
[[noreturn]] void RaiseReadFailure(const std::u16string& path, DWORD code)
{
    const HRESULT hr = HRESULT_FROM_WIN32(code);
    RaiseErrorWithDescription(hr, u"Cannot read " + path + u": " + FailureText(com_error(hr)));
}

// Returns the file's bytes unchanged; parsing is left to ReadPrefs.
std::string ReadPrefsFile(const std::u16string& path)
{
    // Shared for writing: a Thunderbird that is running keeps its profile open.
    const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    if (!file.IsValid()) {
        RaiseReadFailure(path, GetLastError());
    }
    DWORD sizeHigh = 0;
    const DWORD size = GetFileSize(file.Get(), &sizeHigh);
    // GetFileSize also returns INVALID_FILE_SIZE for a real low word of that value, so only a set
    // last error counts as a failure.
    if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        RaiseReadFailure(path, GetLastError());
    }
    // A nonzero high word means at least 4 GiB; the cap keeps the single allocation below bounded.
    if (sizeHigh != 0 || size > kLargestPrefsFile) {
        RaiseReadFailure(path, ERROR_FILE_TOO_LARGE);
    }
    std::string text(size, '\0');
    DWORD bytesRead = 0;
    if (!ReadFile(file.Get(), text.data(), size, &bytesRead, nullptr)) {
        RaiseReadFailure(path, GetLastError());
    }
    // ReadFile may deliver fewer bytes than asked, for example when the file shrank meanwhile, so
    // only what was read is kept.
    text.resize(std::min(bytesRead, size));
    return text;
}

// The digits are ASCII, so widening each char is exact: -12 gives u"-12".
std::u16string Decimal(int value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

Prefs ReadPrefs(const std::u16string& path)
{
    const std::string text = ReadPrefsFile(path);
    try {
        return ParsePrefs(text);
    } catch (const PrefsSyntaxError& error) {
        // A syntax error becomes E_INVALIDARG with the file's path and the line the parser
        // reports, so the content rather than the reading is blamed.
        RaiseErrorWithDescription(E_INVALIDARG, u"Cannot read " + path + u", line " + Decimal(error.Line()) + u": " +
                                                    DecodeFileName(error.what()));
    }
}

// Splits the comma list, trims spaces, and drops empty and repeated keys while keeping first
// order: "account1, account2,,account1" gives account1 and account2.
std::vector<std::string> AccountKeys(const Prefs& prefs, const std::u16string& prefsPath)
{
    const std::string list = PrefString(prefs, "mail.accountmanager.accounts");
    std::vector<std::string> keys;
    std::size_t start = 0;
    // The condition admits one pass past the last comma, so the final key is read; after it start
    // becomes size + 1 and the loop ends.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string key = list.substr(start, comma - start);
        // For a key of only spaces find_first_not_of gives npos and the erase empties it, so it is
        // dropped below.
        key.erase(0, key.find_first_not_of(' '));
        key.erase(key.find_last_not_of(' ') + 1);
        if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) {
            keys.push_back(std::move(key));
        }
        start = comma + 1;
    }
    if (keys.empty()) {
        RaiseErrorWithDescription(E_INVALIDARG, prefsPath + u" names no mail account: it is not the preferences of "
                                                            u"a Thunderbird profile");
    }
    return keys;
}

// Builds "mail.server.<server>.<name>"; callers treat an empty result as the pref being absent.
std::string ServerPref(const Prefs& prefs, const std::string& server, std::string_view name)
{
    return PrefString(prefs, "mail.server." + server + "." + std::string(name));
}

// The names of a path, with either separator, for a prefs.js written on any system.
std::vector<std::string> PathNames(const std::string& path)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < path.size()) {
        // Empty names from doubled or leading separators are skipped: "/a//b" gives a and b.
        const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
        if (end > start) {
            names.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

// Where the server's directory may be, most likely first, each once.
std::vector<std::u16string> DirectoryCandidates(const Prefs& prefs, const std::string& server,
                                                const std::u16string& profile)
{
    std::vector<std::u16string> candidates;
    // Keeps a path only the first time, so the order of the adds below is the order of preference.
    const auto add = [&candidates](std::u16string path) {
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end()) {
            candidates.push_back(std::move(path));
        }
    };
    const std::string relative = ServerPref(prefs, server, "directory-rel");
    // A directory-rel value without the marker is not used.
    if (relative.starts_with(kProfilePrefix)) {
        add(profile + u"/" + DecodeFileName(relative.substr(kProfilePrefix.size())));
    }
    const std::string absolute = ServerPref(prefs, server, "directory");
    if (!absolute.empty()) {
        add(DecodeFileName(absolute));
        const std::vector<std::string> names = PathNames(absolute);
        // Only when the second-last name is Mail, ImapMail or News:
        // "...\Profiles\abc\ImapMail\server1" also yields "<profile>/ImapMail/server1".
        if (names.size() >= 2 && std::find(std::begin(kAccountParents), std::end(kAccountParents),
                                           names[names.size() - 2]) != std::end(kAccountParents)) {
            add(profile + u"/" + DecodeFileName(names[names.size() - 2]) + u"/" + DecodeFileName(names.back()));
        }
    }
    return candidates;
}

// A server key with the place that Places later outputs for it.
struct Account {
    std::string server;
    ProfileMailDirectory place;
};

// The last name of a path, for an account without a name of its own.
std::u16string LastName(std::u16string path)
{
    while (path.size() > 1 && path.back() == u'/') {
        path.pop_back();
    }
    return path.substr(path.find_last_of(u'/') + 1);
}

// Joins the searched paths with " or " for the log line about a missing directory.
std::u16string Joined(const std::vector<std::u16string>& paths)
{
    std::u16string text;
    for (const std::u16string& path : paths) {
        text += (text.empty() ? u"" : u" or ") + path;
    }
    return text;
}

// Whether the directory has a folder of that name at its top: an account's folder of the same
// name would take in that folder's messages and sub-folders. In mbox storage a folder is its
// file, or its .sbd directory alone; in Maildir storage its directory. Identification opens
// files as well as directories, so it tells whether anything is there.
bool HoldsFolder(const ProfileMailDirectory& place, const std::u16string& name)
{
    const std::u16string path = place.directory + u"/" + name;
    return IdentifyDirectory(path) || (place.storage == MailStorage::Mbox && IdentifyDirectory(path + u".sbd"));
}

// Accumulates servers, claimed directories and accounts across the calls that Read makes, so each
// instance serves one Read.
class ProfileReader {
public:
    // notes is held by reference and must outlive the reader.
    ProfileReader(const std::u16string& profile, std::vector<std::u16string>& notes)
        : m_profile(profile), m_prefsPath(profile + u"/prefs.js"), m_notes(notes)
    {
    }

    std::vector<ProfileMailDirectory> Read()
    {
        m_prefs = ReadPrefs(m_prefsPath);
        for (const std::string& key : AccountKeys(m_prefs, m_prefsPath)) {
            // Maps an account key to its server key; the account's settings live under the server
            // key.
            const std::string server = PrefString(m_prefs, "mail.account." + key + ".server");
            if (server.empty()) {
                Note(u"Skipping account %s: %s names no server for it\n", DecodeFileName(key).c_str(),
                     m_prefsPath.c_str());
                continue;
            }
            AddServer(server);
        }
        // Local Folders is added after the listed accounts; when it was already listed, AddServer
        // returns at once.
        const std::string localFolders = LocalFoldersServer();
        if (!localFolders.empty()) {
            AddServer(localFolders);
        }
        // Picks the top account, then orders and names all of them.
        return Places(TopServer(localFolders));
    }

private:
    template <typename... Arguments>
    void Note(const char16_t* format, Arguments... arguments)
    {
        m_notes.push_back(FormatWide(format, arguments...));
    }

    // The server is recorded before any check, so even a chat account or one without a directory
    // is known to LocalFoldersServer and is never tried twice.
    void AddServer(const std::string& server)
    {
        if (std::find(m_servers.begin(), m_servers.end(), server) != m_servers.end()) {
            return;
        }
        m_servers.push_back(server);
        const std::u16string label = AccountLabel(server);
        if (ServerPref(m_prefs, server, "type") == "im") {
            Note(u"Skipping account %s: a chat account holds no mail\n", label.c_str());
            return;
        }
        const std::vector<std::u16string> candidates = DirectoryCandidates(m_prefs, server, m_profile);
        if (candidates.empty()) {
            Note(u"Skipping account %s: %s names no directory for it\n", label.c_str(), m_prefsPath.c_str());
            return;
        }
        // The first candidate IdentifyDirectory recognises wins; later ones are not looked at.
        for (const std::u16string& directory : candidates) {
            if (const std::optional<DirectoryIdentity> identity = IdentifyDirectory(directory)) {
                AddAccount(server, directory, *identity);
                return;
            }
        }
        Note(u"Skipping account %s: its directory is missing (no %s)\n", label.c_str(), Joined(candidates).c_str());
    }

    void AddAccount(const std::string& server, const std::u16string& directory, const DirectoryIdentity& identity)
    {
        // Keyed by identity, so two paths reaching one directory claim a single entry; the first
        // account's label stays in it.
        const auto [first, added] = m_directories.try_emplace(identity, AccountLabel(server));
        if (!added) {
            Note(u"Skipping account %s: its directory %s is read for account %s already\n",
                 AccountLabel(server).c_str(), directory.c_str(), first->second.c_str());
            return;
        }
        const std::u16string name = DecodeFileName(ServerPref(m_prefs, server, "name"));
        Account account{server, {}};
        account.place.directory = directory;
        // Without a name in prefs.js, the directory's last name becomes the account's name.
        account.place.accountName = name.empty() ? LastName(directory) : name;
        account.place.storage =
            ServerPref(m_prefs, server, "storeContractID") == kMaildirStore ? MailStorage::Maildir : MailStorage::Mbox;
        m_accounts.push_back(std::move(account));
    }

    // The account's name for a log line: its name in prefs.js, else its server's key.
    std::u16string AccountLabel(const std::string& server) const
    {
        const std::string name = ServerPref(m_prefs, server, "name");
        return DecodeFileName(name.empty() ? server : name);
    }

    // The explicit pref wins; otherwise the first server met of type "none", and only servers
    // already met are searched.
    std::string LocalFoldersServer() const
    {
        if (std::string server = PrefString(m_prefs, "mail.accountmanager.localfoldersserver"); !server.empty()) {
            return server;
        }
        for (const std::string& server : m_servers) {
            if (ServerPref(m_prefs, server, "type") == "none") {
                return server;
            }
        }
        return {};
    }

    // Whether the server's directory was found and claimed, that is, whether it reached
    // m_accounts.
    bool IsRead(const std::string& server) const
    {
        return std::any_of(m_accounts.begin(), m_accounts.end(),
                           [&server](const Account& account) { return account.server == server; });
    }

    // The default account takes the top only when it was read; otherwise Local Folders is returned
    // even if it was not read, and then Places finds no top.
    std::string TopServer(const std::string& localFolders) const
    {
        const std::string defaultAccount = PrefString(m_prefs, "mail.accountmanager.defaultaccount");
        if (!defaultAccount.empty()) {
            const std::string server = PrefString(m_prefs, "mail.account." + defaultAccount + ".server");
            if (IsRead(server)) {
                return server;
            }
        }
        return localFolders;
    }

    // The top account comes first with an empty targetPath; each other account gets a one-name
    // target path.
    std::vector<ProfileMailDirectory> Places(const std::string& topServer)
    {
        const auto top = std::find_if(m_accounts.begin(), m_accounts.end(),
                                      [&topServer](const Account& account) { return account.server == topServer; });
        std::vector<ProfileMailDirectory> places;
        if (top != m_accounts.end()) {
            places.push_back(top->place);
        }
        std::set<std::u16string> folderNames;
        for (Account& account : m_accounts) {
            if (account.server == topServer) {
                continue;
            }
            std::u16string folder = account.place.accountName;
            // Counts up from 2 until the name is neither taken nor a folder of the top account: a
            // second "Work" becomes "Work (2)", and so does the first one when the top already
            // holds a Work folder.
            for (int n = 2;
                 folderNames.contains(folder) || (top != m_accounts.end() && HoldsFolder(top->place, folder)); ++n) {
                folder = account.place.accountName + u" (" + Decimal(n) + u")";
            }
            folderNames.insert(folder);
            account.place.targetPath = {folder};
            places.push_back(account.place);
        }
        return places;
    }

    std::u16string m_profile;
    std::u16string m_prefsPath;
    std::vector<std::u16string>& m_notes;
    Prefs m_prefs;
    std::vector<std::string> m_servers;  // in the order met, each once
    // The label of the account each directory is read for.
    std::map<DirectoryIdentity, std::u16string> m_directories;
    std::vector<Account> m_accounts;
};

}  // namespace

// Each call builds a fresh reader, so nothing carries over between profiles.
std::vector<ProfileMailDirectory> ReadThunderbirdProfile(const std::u16string& profileDirectory,
                                                         std::vector<std::u16string>& notes)
{
    return ProfileReader(profileDirectory, notes).Read();
}

// The top's notes gather those of the profile and of every directory, in order.
SourceFolder ProfileFolders(const std::u16string& profileDirectory)
{
    SourceFolder top;
    top.path = profileDirectory;
    for (const ProfileMailDirectory& place : ReadThunderbirdProfile(profileDirectory, top.notes)) {
        SourceFolder folders = MailDirectoryFolders(place.directory);
        top.notes.insert(top.notes.end(), folders.notes.begin(), folders.notes.end());
        // Only the top account has an empty targetPath: its folders become the top's own children
        // rather than one named folder.
        if (place.targetPath.empty()) {
            top.children.insert(top.children.end(), std::make_move_iterator(folders.children.begin()),
                                std::make_move_iterator(folders.children.end()));
            continue;
        }
        folders.name = place.targetPath.front();
        top.children.push_back(std::move(folders));
    }
    return top;
}
