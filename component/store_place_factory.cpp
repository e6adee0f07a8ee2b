/*
 * Decides from the store path alone whether the store lives on a mail server or in a local Maildir
 * tree. The pre-open answers (local directory, login, password account) use the same
 * IsServerAddress test, so what they report matches the place MakeStorePlace builds.
 */
#include "component/store_place_factory.h"

#include <utility>

#include "component/imap/imap_store.h"
#include "component/maildir/maildir_store.h"
#include "component/server_address.h"

namespace vellumir::component {

std::optional<std::string> LocalStoreDirectory(const StoreSettings& settings)
{
    if (IsServerAddress(settings.storePath)) {
        return std::nullopt;
    }
    return settings.storePath;
}

bool StoreLogsIn(const StoreSettings& settings) { return IsServerAddress(settings.storePath); }

std::optional<std::string> PasswordAccount(const StoreSettings& settings)
{
    // No account is asked for when the store is local, or when a password file or password command
    // already supplies the secret.
    if (!StoreLogsIn(settings) || !settings.passwordFile.empty() || !settings.passwordCommand.empty()) {
        return std::nullopt;
    }
    return ServerAccount(settings);
}

std::unique_ptr<StorePlace> MakeStorePlace(StoreSettings settings, std::optional<Password> password,
                                           CommandDescriptors commandDescriptors)
{
    if (IsServerAddress(settings.storePath)) {
        return std::make_unique<ImapStore>(std::move(settings), std::move(password), imap::AppendLimits{},
                                           commandDescriptors);
    }
    // A Maildir place takes only the settings; the password and descriptors are dropped on this
    // branch.
    return std::make_unique<MaildirStore>(std::move(settings));
}

}  // namespace vellumir::component
