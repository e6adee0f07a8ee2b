// Chooses the place where the store keeps its folders and messages: the one code that knows the
// kinds of place. What the store's objects tell a program about the place before it is made comes
// from here too, from the settings alone.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "component/imap/password_command.h"
#include "component/password.h"
#include "component/store_place.h"
#include "component/store_settings.h"

namespace vellumir::component {

// The directory of this machine that holds the store the settings name; nullopt for a store kept
// elsewhere (on a mail server).
std::optional<std::string> LocalStoreDirectory(const StoreSettings& settings);

// Whether the store the settings name logs in with a password (on a mail server).
bool StoreLogsIn(const StoreSettings& settings);

// The account whose password a program is to hand over for the store the settings name, as its
// address names it ("user@host" or "user@host:port"); nullopt when the store takes none: it does
// not log in, or the settings name a password file. Throws StoreError for an address that is no
// address, quoted without any password it holds.
std::optional<std::string> PasswordAccount(const StoreSettings& settings);

// The place named by the settings, not yet opened: the mail server when the store location is a
// server address, which logs in with password when the settings name no password file; else the
// Maildir tree at the store path. commandDescriptors go to the password command of the server's
// store: the stop that ends it, and its standard error.
std::unique_ptr<StorePlace> MakeStorePlace(StoreSettings settings, std::optional<Password> password,
                                           CommandDescriptors commandDescriptors = {});

}  // namespace vellumir::component
