// What a folder manager and the folders it hands out share: the store, and the event sinks.
//
// Sinks are kept per folder ID (and one list for the folder manager), so a sink advised on any
// object of a folder hears every event of that folder, whichever object caused it.
//
// OnNewMessage tells of a message that is in the store: the store makes messages durable and
// visible in batches, so each is announced by the call that committed its batch (a Deliver that
// filled the batch, or Commit), on the caller's thread. A message that is handed over and then
// lost, for instance to a full disk, is never announced.
#pragma once

#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/imap/password_command.h"
#include "component/password.h"
#include "component/store_place.h"
#include "component/store_settings.h"
#include "platform/com_ptr.h"
#include "platform/oaidl.h"

namespace vellumir::component {

class StoreSession {
public:
    // The sink list of the folder manager; folders use their ID.
    static constexpr LONG kManagerSinks = -1;

    StoreSession() = default;
    StoreSession(const StoreSession&) = delete;
    StoreSession& operator=(const StoreSession&) = delete;

    // The settings, read at the first call and kept for the session's life, so that everything
    // its objects answer comes from one reading. Reading is not opening: nothing is checked
    // against the store. Throws StoreError (and reads again at the next call) while the settings
    // cannot be read or one is wrong.
    const StoreSettings& Settings();

    // The store, opened. Opens the store of Settings() at the first call, which checks them all
    // and writes nothing; throws StoreError (and tries again at the next call) while that fails.
    StorePlace& Store();
    // The store if it was made already, without opening it; null before.
    const StorePlace* MadeStore() const noexcept { return m_store.get(); }

    // What the store's objects tell a program before the store is opened, from Settings() (see
    // store_place_factory.h); each throws StoreError as Settings() does. PasswordAccount is
    // nullopt also once a password was handed over.
    std::optional<std::string> LocalDirectory();
    bool LogsIn();
    std::optional<std::string> PasswordAccount();

    // Keeps the password a program handed over, for the store to log in with when its settings
    // name no password file. Throws StoreError (E_UNEXPECTED) once the store has been used: it
    // would not take the password any more.
    void SetPassword(Password password);

    // Keeps the descriptor by which the program tells that the run is to stop, for the store to
    // end what it waits on then. Throws StoreError (E_UNEXPECTED) once the store has been used.
    void SetStopDescriptor(int descriptor);
    // Keeps the descriptor that the commands the store runs are to have as their standard error.
    // Throws StoreError (E_UNEXPECTED) once the store has been used.
    void SetCommandErrorDescriptor(int descriptor);

    // The ID of the next message handed over: every CreateMessage call takes one, also one that
    // fails before its message reaches the store, so that a caller can count them alike.
    LONG NumberMessage() { return m_nextMessageId++; }

    // Hands message over to the store for the folder under messageId, read once here for every
    // place (prepared_message.h); one that the folder holds already is only counted. Throws
    // StoreError (see StorePlace::Deliver).
    void Deliver(LONG folderId, LONG messageId, OwnedMessage message);

    // The oldest refusal of a message after it was handed over that was not taken yet.
    std::optional<RefusedMessage> TakeRefusal();
    // Every message whose ID is below this one has its outcome: stored, already there, or refused
    // and then given by TakeRefusal.
    LONG SettledMessages();

    // The messages handed over that their folders held already.
    LONGLONG DuplicateCount() const { return m_duplicates; }

    // Makes the store's pending messages durable, if it was ever opened. Throws StoreError.
    void Commit();

    // Makes the store's pending messages durable; a failure is written to standard error,
    // since the release of the folder manager that asks for this cannot report it.
    void CommitOnRelease() noexcept;

    DWORD Advise(LONG sinkList, ComPtr<IDispatch> sink);
    // False when no connection has this cookie.
    bool Unadvise(LONG sinkList, DWORD cookie);

    // Events, by their DISPIDs: the folder manager's OnFolderCreated (1) and OnNewMessage (6),
    // the folder's OnNewMessage (1).
    void FireFolderCreated(LONG folderId);

private:
    struct Connection {
        DWORD cookie;
        ComPtr<IDispatch> sink;
    };

    void Fire(LONG sinkList, DISPID member, std::initializer_list<LONG> arguments);
    void FireNewMessage(LONG folderId, LONG messageId);
    // Announces the messages that the store has made visible since the last call.
    void AnnounceStored();
    // Moves the store's refusals of messages into m_refused.
    void GatherRefused();

    std::optional<StoreSettings> m_settings;
    std::optional<Password> m_password;  // until the store is made, which takes it
    bool m_passwordHanded = false;
    CommandDescriptors m_commandDescriptors;
    std::unique_ptr<StorePlace> m_store;
    std::map<LONG, std::vector<Connection>> m_connections;
    DWORD m_nextCookie = 1;
    LONG m_nextMessageId = 1;
    std::deque<RefusedMessage> m_refused;  // taken from the store, not yet by TakeRefusal
    LONGLONG m_duplicates = 0;
};

}  // namespace vellumir::component
