// Chooses the place where the store keeps its folders and messages.
#pragma once

#include <memory>
#include <optional>

#include "component/imap/password_file.h"
#include "component/store_place.h"
#include "component/store_settings.h"

namespace vellumir::component {

// The place named by the settings, not yet opened: the mail server when the store location is a
// server address, which logs in with password when the settings name no password file; else the
// Maildir tree at the store path.
std::unique_ptr<StorePlace> MakeStorePlace(StoreSettings settings, std::optional<Password> password);

}  // namespace vellumir::component
