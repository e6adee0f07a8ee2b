#include "component/store_place_factory.h"

#include <utility>

#include "component/imap/imap_store.h"
#include "component/imap/server_location.h"
#include "component/maildir/maildir_store.h"

namespace vellumir::component {

std::unique_ptr<StorePlace> MakeStorePlace(StoreSettings settings, std::optional<Password> password)
{
    if (IsServerLocation(settings.storePath)) {
        return std::make_unique<ImapStore>(std::move(settings), std::move(password));
    }
    return std::make_unique<MaildirStore>(std::move(settings));
}

}  // namespace vellumir::component
