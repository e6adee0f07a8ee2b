/*
 * Keeps the settings and the store for a folder manager and its folders, making each on first use,
 * and passes the store's results on to COM event sinks. Settings() is read once and cached.
 * Store() builds the place from those settings and takes the kept password and descriptors into
 * it, so the setters work only before that first call. After each Deliver or Commit,
 * AnnounceStored drains the messages the store has made visible and fires OnNewMessage to the
 * folder's sinks, then the manager's. Refusals are moved into m_refused on demand, so TakeRefusal
 * and SettledMessages see the same queue.
 */
#include "component/store_session.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "component/store_error.h"
#include "component/store_place_factory.h"

namespace vellumir::component {

namespace {

constexpr DISPID kOnFolderCreated = 1;
constexpr DISPID kManagerOnNewMessage = 6;
constexpr DISPID kFolderOnNewMessage = 1;

}  // namespace

const StoreSettings& StoreSession::Settings()
{
    // A failed load leaves m_settings empty, so the next call reads again rather than keeping a
    // half-read state.
    if (!m_settings) {
        m_settings = LoadStoreSettings();
    }
    return *m_settings;
}

StorePlace& StoreSession::Store()
{
    if (!m_store) {
        // The settings first: when they cannot be read, the password stays for the next try.
        StoreSettings settings = Settings();
        // std::exchange leaves m_password empty, so the password lives only in the place from now
        // on; once m_store is set, every setter below throws.
        m_store = MakeStorePlace(std::move(settings), std::exchange(m_password, std::nullopt), m_commandDescriptors);
    }
    // Open runs on every call, not only after making, so a store whose first open failed is tried
    // again by the next caller.
    m_store->Open();
    return *m_store;
}

std::optional<std::string> StoreSession::LocalDirectory() { return LocalStoreDirectory(Settings()); }

bool StoreSession::LogsIn() { return StoreLogsIn(Settings()); }

std::optional<std::string> StoreSession::PasswordAccount()
{
    const StoreSettings& settings = Settings();
    // Settings() is read before the m_passwordHanded test, so a settings error throws even after a
    // password was handed over.
    return m_passwordHanded ? std::nullopt : component::PasswordAccount(settings);
}

void StoreSession::SetPassword(Password password)
{
    if (m_store) {
        throw StoreError(E_UNEXPECTED, "The store was used already: a password must be handed over before");
    }
    m_password = std::move(password);
    m_passwordHanded = true;
}

void StoreSession::SetStopDescriptor(int descriptor)
{
    if (m_store) {
        throw StoreError(E_UNEXPECTED, "The store was used already: a stop must be handed over before");
    }
    m_commandDescriptors.stop = descriptor;
}

void StoreSession::SetCommandErrorDescriptor(int descriptor)
{
    if (m_store) {
        throw StoreError(E_UNEXPECTED, "The store was used already: a descriptor must be handed over before");
    }
    m_commandDescriptors.errors = descriptor;
}

void StoreSession::Deliver(LONG folderId, LONG messageId, OwnedMessage message)
{
    // A full batch is committed inside; what it stored is announced also when the commit
    // failed for some of its messages.
    try {
        StorePlace& store = Store();
        // The store is opened first because the message is prepared in the line-end form that this
        // store reports.
        PreparedMessage prepared(std::move(message), store.ComparedLineEnds());
        // A delivery that did not store means the folder held the message already: it is counted
        // and not thrown.
        if (!store.Deliver(folderId, std::move(prepared), messageId).stored) {
            ++m_duplicates;
        }
    } catch (...) {
        // Announced before rethrowing, so messages committed by a batch that partly failed still
        // reach the sinks.
        AnnounceStored();
        throw;
    }
    AnnounceStored();
}

void StoreSession::Commit()
{
    // A store never made has nothing pending, and Commit must not make one just to commit it.
    if (!m_store) {
        return;
    }
    try {
        m_store->Commit();
    } catch (...) {
        AnnounceStored();
        throw;
    }
    AnnounceStored();
}

void StoreSession::GatherRefused()
{
    if (m_store) {
        for (RefusedMessage& refused : m_store->TakeRefused()) {
            m_refused.push_back(std::move(refused));
        }
    }
}

std::optional<RefusedMessage> StoreSession::TakeRefusal()
{
    GatherRefused();
    if (m_refused.empty()) {
        return std::nullopt;
    }
    // Gathered refusals go to the back of the deque, so the front is always the oldest.
    RefusedMessage oldest = std::move(m_refused.front());
    m_refused.pop_front();
    return oldest;
}

LONG StoreSession::SettledMessages()
{
    GatherRefused();
    // With nothing unsettled in the store, every ID handed out so far is settled and the bound is
    // the next ID. For example, IDs 1 to 4 handed out, the store reporting none pending and a
    // refusal for 3 not yet taken gives 3.
    LONG settled = m_store ? m_store->OldestUnsettled().value_or(m_nextMessageId) : m_nextMessageId;
    for (const RefusedMessage& refused : m_refused) {
        // A refusal not yet taken keeps its ID unsettled, so the result never passes the lowest
        // one.
        settled = std::min(settled, refused.messageId);
    }
    return settled;
}

void StoreSession::CommitOnRelease() noexcept
{
    try {
        Commit();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vellumir store: %s\n", failure.what());
    }
}

DWORD StoreSession::Advise(LONG sinkList, ComPtr<IDispatch> sink)
{
    // One counter, starting at 1, serves every sink list, so a cookie names one connection across
    // the whole session.
    const DWORD cookie = m_nextCookie++;
    m_connections[sinkList].push_back({cookie, std::move(sink)});
    return cookie;
}

bool StoreSession::Unadvise(LONG sinkList, DWORD cookie)
{
    const auto list = m_connections.find(sinkList);
    // An unknown list has no connections, so there is nothing to remove.
    if (list == m_connections.end()) {
        return false;
    }
    std::vector<Connection>& connections = list->second;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->cookie == cookie) {
            // Cookies are never reused, so the first match is the only one and the loop stops
            // there.
            connections.erase(it);
            return true;
        }
    }
    return false;
}

void StoreSession::FireFolderCreated(LONG folderId) { Fire(kManagerSinks, kOnFolderCreated, {folderId}); }

void StoreSession::FireNewMessage(LONG folderId, LONG messageId)
{
    // The folder's own sinks hear first; the manager's sinks then get the same event with the
    // folder ID added.
    Fire(folderId, kFolderOnNewMessage, {messageId});
    Fire(kManagerSinks, kManagerOnNewMessage, {folderId, messageId});
}

void StoreSession::AnnounceStored()
{
    if (!m_store) {
        return;
    }
    // TakeStored empties the store's list, so each message is announced once, by whichever call
    // drained it.
    for (const MessageTag& stored : m_store->TakeStored()) {
        FireNewMessage(stored.folderId, stored.messageId);
    }
}

void StoreSession::Fire(LONG sinkList, DISPID member, std::initializer_list<LONG> arguments)
{
    const auto list = m_connections.find(sinkList);
    if (list == m_connections.end()) {
        return;
    }
    // A sink may unadvise while it is called, so the calls go to a copy of the list.
    const std::vector<Connection> connections = list->second;

    // Dispatch arguments travel last first.
    std::vector<VARIANT> variants(arguments.size());
    // Filled from the back: arguments {folderId, messageId} end as variants[1] = folderId and
    // variants[0] = messageId.
    auto slot = variants.rbegin();
    for (LONG argument : arguments) {
        *slot = VARIANT{};
        slot->vt = VT_I4;
        slot->lVal = argument;
        ++slot;
    }
    // There are no named arguments, so DISPATCH_METHOD receives every value by position.
    DISPPARAMS parameters{variants.data(), nullptr, static_cast<UINT>(variants.size()), 0};
    for (const Connection& connection : connections) {
        // What a sink answers does not change what happened in the store: an event reports
        // a change already made, so its result is not the store's to report.
        connection.sink->Invoke(member, GUID_NULL, 0, DISPATCH_METHOD, &parameters, nullptr, nullptr, nullptr);
    }
}

}  // namespace vellumir::component
