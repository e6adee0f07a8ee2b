// Where the store lives and what its Sent Items folder is called: settings of the component.
//
// Read, in this order of precedence:
//   VELLUMIR_STORE, VELLUMIR_SENT_ITEMS,  environment variables (for tests and scripts)
//   VELLUMIR_DUPLICATES
//   <config>/vellumir/store.conf          lines "store=<path>", "sent-items=<name>" and
//                                         "duplicates=skip|keep"; blank lines and lines
//                                         starting with '#' are skipped
//   defaults                              ~/Maildir, "Sent Items" and skip
// <config> is $XDG_CONFIG_HOME when it is an absolute path, else ~/.config. A store path is "~"
// or starts with "~/" for the home directory ("~user" is refused); otherwise it must be
// absolute. The Sent Items name is checked by the store when it opens, by the rule its folder
// names follow.
#pragma once

#include <string>
#include <string_view>

namespace vellumir::component {

struct StoreSettings {
    std::string storePath;
    std::u16string sentItemsName;
    // The settings file, whether or not it exists; messages name it as the place to change.
    std::string settingsFile;
    // Store a message again even when the folder already holds it (duplicates=keep).
    bool keepDuplicates = false;
};

// Throws StoreError when the settings file cannot be read or holds an unknown key or a value
// that cannot be used.
StoreSettings LoadStoreSettings();

// "store= in /home/u/.config/vellumir/store.conf (or VELLUMIR_STORE)": where to change the store.
std::string StoreSettingHint(const StoreSettings& settings);

// "sent-items= in /home/u/.config/vellumir/store.conf (or VELLUMIR_SENT_ITEMS)": where to change
// the Sent Items folder's name.
std::string SentItemsSettingHint(const StoreSettings& settings);

// A setting's text as error messages quote it: a NUL byte as \0 and other control characters as
// \xNN, so that the message neither ends at the NUL nor breaks its line.
std::string Printable(std::string_view text);

}  // namespace vellumir::component
