// Chooses the place where the store keeps its folders and messages.
#pragma once

#include <memory>

#include "component/store_place.h"
#include "component/store_settings.h"

namespace vellumir::component {

// The place named by the settings, not yet opened: the mail server when the store location is a
// server address, else the Maildir tree at the store path.
std::unique_ptr<StorePlace> MakeStorePlace(StoreSettings settings);

}  // namespace vellumir::component
