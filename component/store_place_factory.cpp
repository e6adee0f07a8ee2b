#include "component/store_place_factory.h"

#include <utility>

#include "component/maildir/maildir_store.h"

namespace vellumir::component {

std::unique_ptr<StorePlace> MakeStorePlace(StoreSettings settings)
{
    return std::make_unique<MaildirStore>(std::move(settings));
}

}  // namespace vellumir::component
