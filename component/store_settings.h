// Where the store lives and what its Sent Items folder is called: settings of the component.
//
// Read, in this order of precedence:
//   VELLUMIR_STORE, VELLUMIR_SENT_ITEMS,  environment variables (for tests and scripts)
//   VELLUMIR_DUPLICATES,
//   VELLUMIR_TLS_CA_FILE,
//   VELLUMIR_PASSWORD_FILE,
//   VELLUMIR_PASSWORD_COMMAND,
//   VELLUMIR_AUTH
//   <config>/vellumir/store.conf          lines "store=<path or server address>",
//                                         "sent-items=<name>", "duplicates=skip|keep",
//                                         "tls=required|none", "tls-ca-file=<path>",
//                                         "password-file=<path>", "password-command=<shell
//                                         command>", "auth=auto|plain|login|oauth2" and
//                                         "folder-prefix=<name>";
//                                         blank lines and lines starting with '#' are skipped,
//                                         and a UTF-8 byte-order mark before the first; a key
//                                         given twice is refused
//   defaults                              ~/Maildir, "Sent Items", skip, required and auto
// <config> is $XDG_CONFIG_HOME when it is an absolute path, else ~/.config. A store path is "~"
// or starts with "~/" for the home directory ("~user" is refused); otherwise it must be
// absolute. A store location that is a server address (imap://, imaps://) is kept as given: the
// server place parses it when it opens. The file paths follow the store path's rule. The Sent
// Items name is checked by the store when it opens, by the rule its folder names follow. tls=,
// tls-ca-file=, password-file=, password-command=, auth= and folder-prefix= matter only for a server.
// A settings file that holds password-command= must belong to the user and be writable by nobody
// else, whether or not the environment's command is taken instead; a password file and a password
// command in effect together are refused, and so is auth=oauth2 without a password command: a
// token typed once or kept in a file cannot be renewed when the connection is made again.
#pragma once

#include <string>
#include <string_view>

#include "component/auth_mechanism.h"
#include "component/printable.h"

namespace vellumir::component {

struct StoreSettings {
    // A directory, or a server address (IsServerAddress) as given.
    std::string storePath;
    std::u16string sentItemsName;
    // The settings file, whether or not it exists; messages name it as the place to change.
    std::string settingsFile;
    // Store a message again even when the folder already holds it (duplicates=keep).
    bool keepDuplicates = false;
    // The server connection's encryption: "required" or "none" (plaintext on imap://).
    std::string tls = "required";
    // A PEM file of CA certificates trusted besides the system's; empty for none.
    std::string tlsCaFile{};
    // The file holding the server password, and where it was named; empty for none.
    std::string passwordFile{};
    std::string passwordFileOrigin{};
    // A shell command whose first line of output is the password, and where it was set; empty for none.
    std::string passwordCommand{};
    std::string passwordCommandOrigin{};
    // How the login proves who the user is, and where that was set; empty origin for the default.
    AuthMechanism auth = AuthMechanism::Auto;
    std::string authOrigin{};
    // A mailbox under which every top-level folder of a server lives (UTF-8); empty for none.
    std::string folderPrefix{};
    // Where storePath was set, as error texts name it: "VELLUMIR_STORE", "store= in <file>", or
    // empty for the default.
    std::string storeOrigin{};
};

// Where a setting's value in effect comes from.
enum class SettingSource { Default, File, Environment };

struct SettingInEffect {
    std::string value;  // as given, before "~" is expanded; the default's text when set nowhere
    SettingSource source = SettingSource::Default;
    std::string origin;  // the environment variable's name, the settings file's path, or empty
};

// Throws StoreError when the settings file cannot be read or holds an unknown key or a value
// that cannot be used.
StoreSettings LoadStoreSettings();

// The value of key ("store", "tls-ca-file" or "folder-prefix") in effect, with the whole of the
// settings read and checked as LoadStoreSettings does. Throws StoreError as it does, and with
// E_INVALIDARG for another key.
SettingInEffect FindSetting(std::string_view key);

// The environment variable that sets key and wins over the settings file, or nullptr for none.
const char* SettingVariable(std::string_view key);

// Checks value (not empty) for key ("store", "tls-ca-file" or "folder-prefix") by the rules the
// settings are read with; a server address is parsed as the store opens it, with the tls setting
// tls. origin says where the value is to go, as error texts name it. Throws StoreError.
void CheckSettingValue(std::string_view key, const std::string& value, const std::string& origin,
                       const std::string& tls);

// "store= in /home/u/.config/vellumir/store.conf (or VELLUMIR_STORE)": where to change the store.
std::string StoreSettingHint(const StoreSettings& settings);

// "sent-items= in /home/u/.config/vellumir/store.conf (or VELLUMIR_SENT_ITEMS)": where to change
// the Sent Items folder's name.
std::string SentItemsSettingHint(const StoreSettings& settings);

}  // namespace vellumir::component
