// Where the store lives and what its Sent Items folder is called: settings of the component.
//
// Read, in this order of precedence:
//   VELLUMIR_STORE, VELLUMIR_SENT_ITEMS   environment variables (for tests and scripts)
//   <config>/vellumir/store.conf          lines "store=<path>" and "sent-items=<name>";
//                                         blank lines and lines starting with '#' are skipped
//   defaults                              ~/Maildir and "Sent Items"
// <config> is $XDG_CONFIG_HOME when it is an absolute path, else ~/.config. A store path may
// start with "~/" for the home directory; otherwise it must be absolute.
#pragma once

#include <string>

namespace vellumir::store {

struct StoreSettings {
    std::string storePath;
    std::u16string sentItemsName;
    // The settings file, whether or not it exists; messages name it as the place to change.
    std::string settingsFile;
};

// Throws StoreError when the settings file cannot be read or holds an unknown key or a value
// that cannot be used.
StoreSettings LoadStoreSettings();

// "store= in /home/u/.config/vellumir/store.conf (or VELLUMIR_STORE)": where to change the store.
std::string StoreSettingHint(const StoreSettings& settings);

}  // namespace vellumir::store
