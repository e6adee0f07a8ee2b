/*
 * Builds StoreSettings from environment variables, a key=value file in the user's config
 * directory, and built-in defaults. For each key that has a variable, the environment wins over
 * the file. ReadSettingsFile parses the file strictly: unknown keys, empty values and repeated
 * keys all throw. LoadStoreSettings then checks each value with a *From helper that names its
 * origin in any error. Cross-checks run once the fields they need are final: the file's owner and
 * mode when it names a command, a single password source, and a command for OAuth2 tokens.
 * FindSetting, SettingVariable and CheckSettingValue apply the same rules for showing and writing
 * store, tls-ca-file and folder-prefix.
 */
#include "component/store_settings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <optional>
#include <utility>
#include <vector>

#include "platform/utf8.h"
#include "component/store_error.h"
#include "component/regular_file.h"
#include "component/server_address.h"

namespace vellumir::component {

namespace {

constexpr const char* kStoreVariable = "VELLUMIR_STORE";
constexpr const char* kSentItemsVariable = "VELLUMIR_SENT_ITEMS";
constexpr const char* kDuplicatesVariable = "VELLUMIR_DUPLICATES";
constexpr const char* kTlsCaFileVariable = "VELLUMIR_TLS_CA_FILE";
constexpr const char* kPasswordFileVariable = "VELLUMIR_PASSWORD_FILE";
constexpr const char* kPasswordCommandVariable = "VELLUMIR_PASSWORD_COMMAND";
constexpr const char* kAuthVariable = "VELLUMIR_AUTH";

// An empty variable counts as unset, so VAR= falls back to the file or the default, and callers
// never get an empty string.
std::optional<std::string> Environment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

std::string HomeDirectory()
{
    // HOME wins over the password database; the user entry is read only when HOME is unset or
    // empty.
    if (std::optional<std::string> home = Environment("HOME")) {
        return *home;
    }
    // The buffer holds the entry's strings; if getpwuid_r cannot fill it or the uid has no entry,
    // control reaches the throw below.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r can return 0 with found still null when the uid has no entry, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_dir;
    }
    throw StoreError(E_FAIL, "Cannot find the home directory: HOME is not set and the user has no entry");
}

std::string SettingsFilePath()
{
    std::optional<std::string> config = Environment("XDG_CONFIG_HOME");
    // An unset or relative XDG_CONFIG_HOME is ignored. For example, XDG_CONFIG_HOME=cfg with
    // HOME=/home/u gives /home/u/.config/vellumir/store.conf.
    if (!config || config->front() != '/') {
        config = HomeDirectory() + "/.config";
    }
    return *config + "/vellumir/store.conf";
}

std::string Trimmed(const std::string& text)
{
    // Carriage returns are trimmed along with spaces and tabs, so a file with CRLF line ends
    // parses the same as one with LF.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t\r");
    // For example, "  a b\r" gives first = 2 and last = 4, so substr(2, 3) is "a b".
    return text.substr(first, last - first + 1);
}

std::string StorePathFrom(const std::string& value, const std::string& origin)
{
    // Parsed when the server place opens, which quotes it without any password it holds.
    if (IsServerAddress(value)) {
        return value;
    }
    const std::string quoted = "The store location \"" + Printable(value) + "\" (" + origin + ")";
    // Every system call would take the path as ending there: the store would be somewhere else.
    if (value.find('\0') != std::string::npos) {
        throw StoreError(E_INVALIDARG, quoted + " holds a NUL byte");
    }
    // Only a bare ~ or a ~/ prefix expands: with home /home/u, "~/Mail" becomes /home/u/Mail.
    if (value == "~" || value.starts_with("~/")) {
        return HomeDirectory() + value.substr(1);
    }
    // LoadStoreSettings never passes an empty value here, since Environment skips empty variables
    // and the file rejects empty values, so front() reads a real character. A form like ~name is
    // refused here.
    if (value.front() == '~') {
        throw StoreError(E_INVALIDARG,
                         quoted + " is not an absolute path: only ~ and ~/... stand for the home directory");
    }
    if (value.front() != '/') {
        throw StoreError(E_INVALIDARG, quoted + " is not an absolute path");
    }
    return value;
}

std::u16string SentItemsNameFrom(const std::string& value, const std::string& origin)
{
    // Bytes that are not UTF-8 make the conversion fail; the error names only the origin, not the
    // text.
    std::optional<std::u16string> name = Utf8ToUtf16(value);
    if (!name) {
        throw StoreError(E_INVALIDARG, "The Sent Items folder name (" + origin + ") is not UTF-8 text");
    }
    return *name;
}

// A file named by a setting: absolute, or "~" / "~/..." for the home directory.
std::string FilePathFrom(const std::string& value, const std::string& origin)
{
    // Unlike StorePathFrom, a bare ~ is not expanded here: it fails the absolute-path test below.
    if (value.starts_with("~/")) {
        return HomeDirectory() + value.substr(1);
    }
    // A NUL inside the value is refused together with relative paths, since every system call
    // would stop the path at that byte.
    if (value.front() != '/' || value.find('\0') != std::string::npos) {
        throw StoreError(E_INVALIDARG,
                         "The file \"" + Printable(value) + "\" (" + origin + ") is not an absolute path");
    }
    return value;
}

std::string TlsFrom(const std::string& value, const std::string& origin)
{
    // The word is kept as text; only these two exact words pass.
    if (value == "required" || value == "none") {
        return value;
    }
    throw StoreError(E_INVALIDARG, "The tls setting \"" + Printable(value) + "\" (" + origin +
                                       ") must be required (encrypted connections only) or none (plaintext on "
                                       "imap://)");
}

AuthMechanism AuthFrom(const std::string& value, const std::string& origin)
{
    // AuthMechanismNamed decides which names are accepted; the message below lists them for the
    // user.
    if (std::optional<AuthMechanism> mechanism = AuthMechanismNamed(value)) {
        return *mechanism;
    }
    throw StoreError(E_INVALIDARG, "The auth setting \"" + Printable(value) + "\" (" + origin +
                                       ") must be auto (a password, in the best way the server offers), plain (a "
                                       "password, as AUTHENTICATE PLAIN), login (a password, as LOGIN) or oauth2 (an "
                                       "OAuth2 access token printed by the password command)");
}

std::string FolderPrefixFrom(const std::string& value, const std::string& origin)
{
    // The value is only checked to be UTF-8; the original bytes are kept, not the converted text.
    if (!Utf8ToUtf16(value)) {
        throw StoreError(E_INVALIDARG, "The folder prefix (" + origin + ") is not UTF-8 text");
    }
    return value;
}

bool KeepDuplicatesFrom(const std::string& value, const std::string& origin)
{
    // keep gives true and skip gives false; any other spelling, including another letter case,
    // throws.
    if (value == "keep" || value == "skip") {
        return value == "keep";
    }
    throw StoreError(E_INVALIDARG, "The duplicates setting \"" + Printable(value) + "\" (" + origin +
                                       ") must be skip (a message that its folder already holds is not "
                                       "stored again) or keep (every message is stored)");
}

// Holds each key's raw text exactly as the file gave it, not yet checked; nullopt for a key the
// file does not name.
struct FileSettings {
    std::optional<std::string> store;
    std::optional<std::string> sentItems;
    std::optional<std::string> duplicates;
    std::optional<std::string> tls;
    std::optional<std::string> tlsCaFile;
    std::optional<std::string> passwordFile;
    std::optional<std::string> passwordCommand;
    std::optional<std::string> auth;
    std::optional<std::string> folderPrefix;
};

// The whole file, or nullopt when there is none.
std::optional<std::string> ReadWholeFile(const std::string& path)
{
    RegularFile file = ReadRegularFile(path, "Cannot read the settings file");
    // A missing file is no error: every setting then comes from the environment or the defaults.
    if (file.found == FileFound::Missing) {
        return std::nullopt;
    }
    // A directory or any other file that is not regular throws instead of being read.
    if (file.found == FileFound::NotRegular) {
        throw StoreError(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED),
                         "Cannot read the settings file " + path + ": it is not a regular file");
    }
    return std::move(file.bytes);
}

// Some editors begin a UTF-8 file with U+FEFF; it is no part of the first line's key.
constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

FileSettings ReadSettingsFile(const std::string& path)
{
    FileSettings settings;
    std::optional<std::string> text = ReadWholeFile(path);
    if (!text) {
        return settings;
    }
    if (text->starts_with(kByteOrderMark)) {
        text->erase(0, kByteOrderMark.size());
    }
    std::istringstream lines(*text);
    std::string line;
    // Where each key was given: a second line would silently win over the first.
    std::map<std::string, int> lineOfKey;
    // number counts every line, blank and comment lines too, so an error names the line an editor
    // shows.
    for (int number = 1; std::getline(lines, line); ++number) {
        line = Trimmed(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // The first = splits the line, so a value may itself hold =: "password-command=a=b" gives
        // the key password-command and the value a=b.
        const std::size_t equals = line.find('=');
        const std::string key = Trimmed(line.substr(0, equals));
        const std::string value = equals == std::string::npos ? std::string() : Trimmed(line.substr(equals + 1));
        const std::string where = path + ", line " + std::to_string(number);
        std::optional<std::string>* slot = key == "store"              ? &settings.store
                                           : key == "sent-items"       ? &settings.sentItems
                                           : key == "duplicates"       ? &settings.duplicates
                                           : key == "tls"              ? &settings.tls
                                           : key == "tls-ca-file"      ? &settings.tlsCaFile
                                           : key == "password-file"    ? &settings.passwordFile
                                           : key == "password-command" ? &settings.passwordCommand
                                           : key == "auth"             ? &settings.auth
                                           : key == "folder-prefix"    ? &settings.folderPrefix
                                                                       : nullptr;
        // A line with no = at all is reported as unknown, even when its text is a known key.
        if (equals == std::string::npos || slot == nullptr) {
            throw StoreError(E_INVALIDARG,
                             "Unknown setting \"" + Printable(line) + "\" in " + where +
                                 " (the settings are store=, sent-items=, duplicates=, tls=, tls-ca-file=, "
                                 "password-file=, password-command=, auth= and folder-prefix=)");
        }
        if (value.empty()) {
            throw StoreError(E_INVALIDARG, "The setting " + key + "= in " + where + " is empty");
        }
        if (const auto [first, isFirst] = lineOfKey.try_emplace(key, number); !isFirst) {
            throw StoreError(E_INVALIDARG, "The setting " + key + "= is given twice in " + path + ", on lines " +
                                               std::to_string(first->second) + " and " + std::to_string(number) +
                                               ": keep one of them");
        }
        *slot = value;
    }
    return settings;
}

// A settings file that names a command to run is as trusted as the command: only its owner, this
// user, may change it, as only the owner may read a password file.
void CheckMayRunCommands(const std::string& path)
{
    const std::string holding = "The settings file " + path + " holds password-command=, which runs a command, but ";
    struct stat status {};
    // The file has already been read at this point; this stat checks who owns it and who may write
    // it.
    if (::stat(path.c_str(), &status) != 0) {
        const int error = errno;
        throw StoreError(ResultFromErrno(error), "Cannot check the settings file " + path + ": " + ErrnoText(error));
    }
    // The owner is compared with the effective uid, the user the process acts as.
    if (status.st_uid != ::geteuid()) {
        throw StoreError(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                         holding + "it belongs to user id " + std::to_string(status.st_uid) +
                             ", not to this user (id " + std::to_string(::geteuid()) + ")");
    }
    // Group or other write permission throws, while read permission is allowed: mode 0664 fails
    // and 0644 passes.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        // Only the permission bits are shown, as four octal digits such as 0664.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        throw StoreError(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                         holding + "others than its owner may change it (mode " + mode +
                             "): make it so only you can with chmod go-w " + path);
    }
}

// The password comes from one place: with two, which one was meant is not known.
void CheckOneSecretSource(const StoreSettings& settings)
{
    // Checked after the environment has overridden the file, so a password command in the
    // environment conflicts with a password file from either source.
    if (!settings.passwordFile.empty() && !settings.passwordCommand.empty()) {
        throw StoreError(E_INVALIDARG, "Both a password file (" + settings.passwordFileOrigin +
                                           ") and a password command (" + settings.passwordCommandOrigin +
                                           ") are set: keep one of them");
    }
}

// An access token expires within hours: only a command can fetch a fresh one for a login after the
// connection was lost.
void CheckTokenSource(const StoreSettings& settings)
{
    // Only oauth2 without a command throws; every other mechanism may take a password from a file
    // or from the caller.
    if (settings.auth != AuthMechanism::OAuth2 || !settings.passwordCommand.empty()) {
        return;
    }
    // The password file is named only when one is set, to say it cannot take the command's place.
    const std::string instead =
        settings.passwordFile.empty() ? std::string() : ", not a password file (" + settings.passwordFileOrigin + ")";
    throw StoreError(E_INVALIDARG, "The setting auth=oauth2 (" + settings.authOrigin +
                                       ") needs a command that prints the access token, set with password-command= "
                                       "in " +
                                       settings.settingsFile + " (or " + kPasswordCommandVariable + ")" + instead +
                                       ": a token typed once or kept in a file cannot be renewed when the "
                                       "connection is made again");
}

}  // namespace

StoreSettings LoadStoreSettings()
{
    StoreSettings settings;
    // The path is kept in the settings because later errors and the setting hints name it.
    settings.settingsFile = SettingsFilePath();
    const FileSettings file = ReadSettingsFile(settings.settingsFile);

    const std::string inFile = " in " + settings.settingsFile;
    // Each setting is looked up in the environment first, then the file, then the default; the
    // origin string records which one, for error messages.
    if (std::optional<std::string> store = Environment(kStoreVariable)) {
        settings.storeOrigin = kStoreVariable;
        settings.storePath = StorePathFrom(*store, settings.storeOrigin);
    } else if (file.store) {
        settings.storeOrigin = "store=" + inFile;
        settings.storePath = StorePathFrom(*file.store, settings.storeOrigin);
    } else {
        // The default path leaves storeOrigin unset; only a given value has an origin.
        settings.storePath = HomeDirectory() + "/Maildir";
    }

    if (std::optional<std::string> name = Environment(kSentItemsVariable)) {
        settings.sentItemsName = SentItemsNameFrom(*name, kSentItemsVariable);
    } else if (file.sentItems) {
        settings.sentItemsName = SentItemsNameFrom(*file.sentItems, "sent-items= in " + settings.settingsFile);
    } else {
        settings.sentItemsName = u"Sent Items";
    }

    if (std::optional<std::string> duplicates = Environment(kDuplicatesVariable)) {
        settings.keepDuplicates = KeepDuplicatesFrom(*duplicates, kDuplicatesVariable);
    } else if (file.duplicates) {
        settings.keepDuplicates = KeepDuplicatesFrom(*file.duplicates, "duplicates= in " + settings.settingsFile);
    }

    // tls has no environment variable, so only the file can set it; the same holds for
    // folder-prefix below.
    if (file.tls) {
        settings.tls = TlsFrom(*file.tls, "tls=" + inFile);
    }
    if (std::optional<std::string> caFile = Environment(kTlsCaFileVariable)) {
        settings.tlsCaFile = FilePathFrom(*caFile, kTlsCaFileVariable);
    } else if (file.tlsCaFile) {
        settings.tlsCaFile = FilePathFrom(*file.tlsCaFile, "tls-ca-file=" + inFile);
    }
    if (std::optional<std::string> passwordFile = Environment(kPasswordFileVariable)) {
        settings.passwordFileOrigin = kPasswordFileVariable;
        settings.passwordFile = FilePathFrom(*passwordFile, settings.passwordFileOrigin);
    } else if (file.passwordFile) {
        settings.passwordFileOrigin = "password-file=" + inFile;
        settings.passwordFile = FilePathFrom(*file.passwordFile, settings.passwordFileOrigin);
    }
    // The file's owner and mode are checked whenever it names a command, even when the
    // environment's command is the one used.
    if (file.passwordCommand) {
        CheckMayRunCommands(settings.settingsFile);
    }
    if (std::optional<std::string> command = Environment(kPasswordCommandVariable)) {
        settings.passwordCommandOrigin = kPasswordCommandVariable;
        settings.passwordCommand = *command;
    } else if (file.passwordCommand) {
        settings.passwordCommandOrigin = "password-command=" + inFile;
        settings.passwordCommand = *file.passwordCommand;
    }
    // Runs after both password sources are final, so it sees the values as overridden.
    CheckOneSecretSource(settings);
    if (std::optional<std::string> auth = Environment(kAuthVariable)) {
        settings.authOrigin = kAuthVariable;
        settings.auth = AuthFrom(*auth, settings.authOrigin);
    } else if (file.auth) {
        settings.authOrigin = "auth=" + inFile;
        settings.auth = AuthFrom(*file.auth, settings.authOrigin);
    }
    // Needs auth and passwordCommand both resolved, so it runs after them.
    CheckTokenSource(settings);
    if (file.folderPrefix) {
        settings.folderPrefix = FolderPrefixFrom(*file.folderPrefix, "folder-prefix=" + inFile);
    }
    return settings;
}

SettingInEffect FindSetting(std::string_view key)
{
    // The full load runs first, so any invalid setting throws here, even one other than the key
    // asked for.
    const StoreSettings settings = LoadStoreSettings();
    // The file is read again to show the value as written, before ~ expansion or any conversion.
    const FileSettings file = ReadSettingsFile(settings.settingsFile);
    const std::optional<std::string>* given = key == "store"           ? &file.store
                                              : key == "tls-ca-file"   ? &file.tlsCaFile
                                              : key == "folder-prefix" ? &file.folderPrefix
                                                                       : nullptr;
    if (given == nullptr) {
        throw StoreError(E_INVALIDARG, "There is no setting " + Printable(std::string(key)) + "= to show");
    }
    // folder-prefix has no variable, so only the file or the default can give it.
    if (const char* variable = SettingVariable(key)) {
        if (std::optional<std::string> value = Environment(variable)) {
            return {*value, SettingSource::Environment, variable};
        }
    }
    if (*given) {
        return {**given, SettingSource::File, settings.settingsFile};
    }
    // The default store is shown as ~/Maildir, not expanded; the other two keys default to empty
    // text.
    return {key == "store" ? "~/Maildir" : "", SettingSource::Default, {}};
}

const char* SettingVariable(std::string_view key)
{
    if (key == "store") {
        return kStoreVariable;
    }
    if (key == "tls-ca-file") {
        return kTlsCaFileVariable;
    }
    return nullptr;
}

void CheckSettingValue(std::string_view key, const std::string& value, const std::string& origin,
                       const std::string& tls)
{
    if (key == "store") {
        if (IsServerAddress(value)) {
            // Server addresses are parsed with the given tls value; the result is discarded, so
            // only the throw matters.
            ParseServerAddress(value, origin, tls);
        } else {
            StorePathFrom(value, origin);
        }
    } else if (key == "tls-ca-file") {
        FilePathFrom(value, origin);
    } else if (key == "folder-prefix") {
        FolderPrefixFrom(value, origin);
    } else {
        // Keys the file accepts but this function does not list cannot be written through it.
        throw StoreError(E_INVALIDARG, "There is no setting " + Printable(std::string(key)) + "= to write");
    }
}

std::string StoreSettingHint(const StoreSettings& settings)
{
    return std::string("store= in ") + settings.settingsFile + " (or " + kStoreVariable + ")";
}

std::string SentItemsSettingHint(const StoreSettings& settings)
{
    return std::string("sent-items= in ") + settings.settingsFile + " (or " + kSentItemsVariable + ")";
}

}  // namespace vellumir::component
