#include "component/imap/imap_store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

#include "component/compared_bytes.h"
#include "component/date_header.h"
#include "component/header_fields.h"
#include "component/imap/password_file.h"
#include "component/imap/server_location.h"
#include "component/message_state.h"
#include "component/printable.h"
#include "component/store_error.h"
#include "component/utf_text.h"

namespace vellumir::component {

namespace {

constexpr std::string_view kInbox = "INBOX";

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Runs a call on the connection and turns the client's failures into the store's.
template <typename Call>
auto OnServer(const std::string& server, Call&& call) -> decltype(call())
{
    try {
        return call();
    } catch (const imap::CommandError& failure) {
        throw StoreError(E_FAIL, "The mail server " + server + " refused: " + failure.what());
    } catch (const imap::ConnectionError& failure) {
        throw StoreError(E_FAIL, "The connection to the mail server " + server + " failed: " + failure.what());
    } catch (const imap::ResponseError& failure) {
        throw StoreError(E_FAIL, "The mail server " + server + " sent what is no IMAP response: " + failure.what());
    } catch (const std::invalid_argument& failure) {
        throw StoreError(E_INVALIDARG, "Cannot send to the mail server " + server + ": " + failure.what());
    }
}

// The IMAP flags of a message: the system flags of its Maildir letters, then its keywords. P
// (passed on) has no system flag; its keyword $Forwarded is among the keywords already.
std::vector<std::string> FlagsOf(const MessageState& state)
{
    std::vector<std::string> flags;
    for (const char letter : state.flags) {
        switch (letter) {
        case 'D':
            flags.emplace_back("\\Draft");
            break;
        case 'F':
            flags.emplace_back("\\Flagged");
            break;
        case 'R':
            flags.emplace_back("\\Answered");
            break;
        case 'S':
            flags.emplace_back("\\Seen");
            break;
        case 'T':
            flags.emplace_back("\\Deleted");
            break;
        default:
            break;
        }
    }
    for (const std::string_view keyword : state.keywords) {
        flags.emplace_back(keyword);
    }
    return flags;
}

std::string ServerName(const imap::ServerSettings& server)
{
    const bool ipv6 = server.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
}

}  // namespace

// Waits before each attempt to connect again after the connection was lost: a server that restarts
// is back within seconds, and one that is gone for good ends the run soon.
constexpr std::array<std::chrono::milliseconds, 5> kReconnectDelays{
    std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000), std::chrono::milliseconds(4000)};

ImapStore::ImapStore(StoreSettings settings, imap::AppendLimits limits)
    : m_settings(std::move(settings)), m_limits(limits)
{
}

ImapStore::~ImapStore()
{
    if (!m_open) {
        return;
    }
    try {
        SendBuffered();
        if (m_connection) {
            OnServer(m_server, [&] { m_connection->Logout(); });
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vellumir store: %s\n", failure.what());
    }
}

void ImapStore::Open()
{
    if (m_open) {
        return;
    }
    Connect();
    ReadMailboxes();
    m_open = true;
}

void ImapStore::Connect()
{
    const ServerLogin login = ReadLogin();
    OnServer(m_server, [&] { LogIn(login); });
}

ImapStore::ServerLogin ImapStore::ReadLogin()
{
    const std::string origin =
        m_settings.storeOrigin.empty() ? "store= in " + m_settings.settingsFile : m_settings.storeOrigin;
    ServerLocation location = ParseServerLocation(m_settings.storePath, origin, m_settings.tls);
    if (m_settings.passwordFile.empty()) {
        throw StoreError(E_INVALIDARG, "The store on the mail server needs the password of " + location.user +
                                           ": name a file that holds it with password-file= in " +
                                           m_settings.settingsFile + " (or VELLUMIR_PASSWORD_FILE)");
    }
    Password password = ReadPasswordFile(m_settings.passwordFile, m_settings.passwordFileOrigin);
    location.server.extraCaFile = m_settings.tlsCaFile;
    m_user = location.user;
    m_server = ServerName(location.server);
    return {location.server, std::move(password)};
}

void ImapStore::LogIn(const ServerLogin& login)
{
    m_connection = std::make_unique<imap::ImapConnection>(login.server);
    try {
        m_connection->Login(m_user, login.password.Text());
    } catch (const imap::CommandError& failure) {
        throw StoreError(E_FAIL, "The mail server " + m_server + " refused the login of " + m_user + ": " +
                                     failure.ServerResponse().text);
    }
}

imap::ImapConnection& ImapStore::Connection()
{
    if (!m_connection) {
        throw StoreError(E_FAIL, "The connection to the mail server " + m_server + " was lost");
    }
    return *m_connection;
}

void ImapStore::Reconnect(std::string reason)
{
    m_connection.reset();
    m_examined.reset();
    const ServerLogin login = ReadLogin();
    for (const std::chrono::milliseconds delay : kReconnectDelays) {
        std::this_thread::sleep_for(delay);
        OnServer(m_server, [&] {
            try {
                LogIn(login);
            } catch (const imap::ConnectionError& failure) {
                reason = failure.what();
                m_connection.reset();
            }
        });
        if (m_connection) {
            return;
        }
    }
    throw StoreError(E_FAIL, "The connection to the mail server " + m_server + " was lost and could not be made " +
                                 "again in " + std::to_string(kReconnectDelays.size()) + " attempts: " + reason);
}

void ImapStore::ReadMailboxes()
{
    // A second try after a failed one starts afresh.
    m_folders.clear();
    m_idsByPath.clear();
    m_listed.clear();
    m_inboxId.reset();
    m_sentPath.reset();
    OnServer(m_server, [&] {
        if (Connection().HasCapability("NAMESPACE")) {
            const imap::Namespaces namespaces = Connection().ListNamespaces();
            if (!namespaces.personal.empty()) {
                m_namespacePrefix = namespaces.personal.front().prefix;
                m_delimiter = namespaces.personal.front().delimiter;
            }
        }
        for (imap::MailboxEntry& entry : Connection().ListMailboxes()) {
            if (entry.HasFlag("\\NonExistent")) {
                continue;
            }
            if (!m_delimiter && entry.delimiter) {
                m_delimiter = entry.delimiter;
            }
            if (entry.HasFlag("\\Sent") && !m_sentPath) {
                m_sentPath = entry.name;
            }
            if (EqualsNoCase(entry.name, kInbox)) {
                m_inboxPath = entry.name;
            }
            m_listed.insert(std::move(entry.name));
        }
    });
    const std::string rootPath =
        m_settings.folderPrefix.empty() ? std::string() : m_namespacePrefix + m_settings.folderPrefix;
    m_folders.push_back({kRootId, kRootId, u"", rootPath, rootPath.empty() || m_listed.contains(rootPath)});
    if (!rootPath.empty()) {
        // The import's own Inbox, so that the account's INBOX is left alone.
        if (!m_delimiter) {
            throw StoreError(E_INVALIDARG, "The mail server " + m_server +
                                               " keeps no mailboxes inside others, which folder-prefix= in " +
                                               m_settings.settingsFile + " needs");
        }
        m_inboxPath = rootPath + *m_delimiter + "Inbox";
    }
    m_inboxId = IdFor(kRootId, m_inboxPath, u"Inbox");
    m_folders[static_cast<std::size_t>(*m_inboxId)].exists = rootPath.empty() || m_listed.contains(m_inboxPath);
}

const ImapStore::Mailbox& ImapStore::FolderOf(LONG id) const
{
    if (id < 0 || static_cast<std::size_t>(id) >= m_folders.size()) {
        throw StoreError(E_INVALIDARG, "There is no folder with ID " + std::to_string(id));
    }
    return m_folders[static_cast<std::size_t>(id)];
}

LONG ImapStore::IdFor(LONG parentId, const std::string& path, std::u16string name)
{
    if (const auto found = m_idsByPath.find(path); found != m_idsByPath.end()) {
        return found->second;
    }
    const auto id = static_cast<LONG>(m_folders.size());
    m_folders.push_back({id, parentId, std::move(name), path, true});
    m_idsByPath.emplace(path, id);
    return id;
}

std::string ImapStore::ChildPath(const Mailbox& parent, std::string_view name) const
{
    if (parent.path.empty()) {
        return m_namespacePrefix + std::string(name);
    }
    return parent.path + *m_delimiter + std::string(name);
}

std::optional<std::string_view> ImapStore::ChildName(const Mailbox& parent, std::string_view path) const
{
    std::string_view base = m_namespacePrefix;
    if (!parent.path.empty()) {
        if (!m_delimiter || !path.starts_with(parent.path) || path.size() <= parent.path.size() ||
            path[parent.path.size()] != *m_delimiter) {
            return std::nullopt;
        }
        base = std::string_view(path).substr(0, parent.path.size() + 1);
    }
    if (parent.id == kRootId && EqualsNoCase(path, m_inboxPath)) {
        return std::nullopt;  // listed first under its own name
    }
    if (!path.starts_with(base) || path.size() == base.size()) {
        return std::nullopt;
    }
    const std::string_view name = path.substr(base.size());
    if (m_delimiter && name.find(*m_delimiter) != std::string_view::npos) {
        return std::nullopt;
    }
    return name;
}

std::optional<FolderInfo> ImapStore::FindFolder(LONG id) const
{
    if (id < 0 || static_cast<std::size_t>(id) >= m_folders.size()) {
        return std::nullopt;
    }
    const Mailbox& folder = m_folders[static_cast<std::size_t>(id)];
    return FolderInfo{folder.id, folder.parentId, folder.name};
}

std::vector<LONG> ImapStore::Children(LONG id)
{
    const Mailbox parent = FolderOf(id);
    std::vector<std::pair<std::u16string, LONG>> named;
    for (const std::string& path : m_listed) {
        if (const std::optional<std::string_view> name = ChildName(parent, path)) {
            std::u16string text = Utf8ToUtf16Lenient(*name);
            const LONG child = IdFor(id, path, text);
            named.emplace_back(std::move(text), child);
        }
    }
    std::sort(named.begin(), named.end());
    std::vector<LONG> children;
    if (id == kRootId && m_inboxId) {
        children.push_back(*m_inboxId);
    }
    for (const auto& [name, child] : named) {
        children.push_back(child);
    }
    return children;
}

void ImapStore::EnsureExists(Mailbox& mailbox)
{
    if (mailbox.exists) {
        return;
    }
    if (mailbox.id != kRootId) {
        EnsureExists(m_folders[static_cast<std::size_t>(mailbox.parentId)]);
    }
    const std::optional<bool> created = CreateMailbox(mailbox.path);
    if (!created) {
        throw StoreError(E_FAIL, "The mail server " + m_server + " refused to create the mailbox \"" +
                                     Printable(mailbox.path) + "\" of folder-prefix= in " + m_settings.settingsFile);
    }
    if (*created) {
        KnowEmpty(mailbox.id);
    }
    mailbox.exists = true;
}

std::optional<bool> ImapStore::CreateMailbox(const std::string& path)
{
    const std::optional<bool> created = OnServer(m_server, [&]() -> std::optional<bool> {
        try {
            Connection().CreateMailbox(path);
        } catch (const imap::CommandError& failure) {
            if (failure.ServerResponse().code == "ALREADYEXISTS") {
                return false;
            }
            return std::nullopt;
        }
        return true;
    });
    if (created) {
        OnServer(m_server, [&] { Connection().SubscribeMailbox(path); });
        m_listed.insert(path);
    }
    return created;
}

std::optional<CreatedFolder> ImapStore::CreateFolder(LONG parentId, std::u16string_view name)
{
    const std::optional<std::string> utf8 = Utf16ToUtf8(name);
    if (!utf8 || utf8->empty() || (m_delimiter && utf8->find(*m_delimiter) != std::string::npos)) {
        return std::nullopt;
    }
    FolderOf(parentId);
    if (parentId == kRootId && m_inboxId && EqualsNoCase(*utf8, kInbox)) {
        Mailbox& inbox = m_folders[static_cast<std::size_t>(*m_inboxId)];
        const bool isNew = !inbox.exists;
        EnsureExists(inbox);
        return CreatedFolder{inbox.id, isNew};
    }
    Mailbox& parent = m_folders[static_cast<std::size_t>(parentId)];
    if (!parent.path.empty() && !m_delimiter) {
        return std::nullopt;  // a flat server has no sub-mailboxes
    }
    EnsureExists(parent);
    const std::string path = ChildPath(parent, *utf8);
    if (m_listed.contains(path)) {
        return CreatedFolder{IdFor(parentId, path, std::u16string(name)), false};
    }
    const std::optional<bool> created = CreateMailbox(path);
    if (!created) {
        return std::nullopt;
    }
    const LONG id = IdFor(parentId, path, std::u16string(name));
    if (*created) {
        KnowEmpty(id);
    }
    return CreatedFolder{id, *created};
}

void ImapStore::KnowEmpty(LONG mailboxId)
{
    // Made by this store a moment ago: it holds only what this store appends, so reading it at its
    // first delivery would cost a round trip and find nothing.
    m_known.try_emplace(mailboxId);
}

LONG ImapStore::IdForListed(const std::string& path)
{
    if (m_inboxId && EqualsNoCase(path, m_inboxPath)) {
        return *m_inboxId;
    }
    if (const std::optional<std::string_view> name = ChildName(m_folders.front(), path)) {
        return IdFor(kRootId, path, Utf8ToUtf16Lenient(*name));
    }
    const std::size_t last = m_delimiter ? path.rfind(*m_delimiter) : std::string::npos;
    if (last == std::string::npos || last == 0) {
        // Outside the personal namespace: a child of the root all the same, by its full name.
        return IdFor(kRootId, path, Utf8ToUtf16Lenient(path));
    }
    const LONG parentId = IdForListed(path.substr(0, last));
    return IdFor(parentId, path, Utf8ToUtf16Lenient(std::string_view(path).substr(last + 1)));
}

CreatedFolder ImapStore::SentItemsFolder()
{
    if (m_sentId) {
        return {*m_sentId, false};
    }
    if (m_settings.folderPrefix.empty() && m_sentPath) {
        m_sentId = IdForListed(*m_sentPath);
        return {*m_sentId, false};
    }
    const std::optional<CreatedFolder> created = CreateFolder(kRootId, m_settings.sentItemsName);
    if (!created) {
        throw StoreError(E_INVALIDARG, "The mail server " + m_server + " refused the Sent Items folder name \"" +
                                           Printable(Utf16ToUtf8(m_settings.sentItemsName).value_or("?")) + "\" (" +
                                           SentItemsSettingHint(m_settings) + ")");
    }
    m_sentId = created->id;
    return *created;
}

LONG ImapStore::DeliveryTarget(LONG folderId)
{
    FolderOf(folderId);
    if (folderId == kRootId && m_inboxId) {
        return *m_inboxId;
    }
    return folderId;
}

Delivery ImapStore::Deliver(LONG folderId, OwnedMessage message, LONG messageId)
{
    const LONG target = DeliveryTarget(folderId);
    Mailbox& mailbox = m_folders[static_cast<std::size_t>(target)];
    EnsureExists(mailbox);
    Buffered item{std::move(message), {}, {target, messageId}, std::nullopt};
    if (!m_settings.keepDuplicates) {
        std::string served = imap::WithCrlf(item.bytes.View());
        std::vector<Known>& known = KnownOf(target);
        if (HoldsAlready(target, known, served)) {
            return {target, false};
        }
        const ComparedBytes compared(served);
        Known entry{compared.Length(), compared.Hash(), std::nullopt, nullptr};
        entry.bytes = std::make_shared<const std::string>(std::move(served));
        known.push_back(std::move(entry));
        item.known = known.size() - 1;
    }
    item.append.mailbox = mailbox.path;
    item.append.bytes = item.bytes.View();
    const HeaderFields fields = ReadHeaderFields(item.append.bytes);
    item.append.flags = FlagsOf(StateOf(fields));
    item.append.internalDate = ReceivedDate(fields);
    m_bufferedBytes += item.append.bytes.size();
    m_buffer.push_back(std::move(item));
    if (m_buffer.size() >= m_limits.maxMessagesInFlight || m_bufferedBytes >= m_limits.maxBytesInFlight) {
        SendBuffered();
    }
    return {target, true};
}

void ImapStore::SendBuffered()
{
    if (m_buffer.empty()) {
        return;
    }
    const std::vector<Buffered> batch = std::exchange(m_buffer, {});
    m_bufferedBytes = 0;
    const std::vector<imap::AppendResult> results = AppendBatch(batch);
    // What FETCH reads may now lack the messages just appended.
    m_examined.reset();
    std::optional<std::string> refusal;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (batch[i].known) {
            Known& known = m_known[batch[i].tag.folderId][*batch[i].known];
            known.uid = results[i].uid;
            if (known.uid || !results[i].stored) {
                // A refused message is no candidate: its bytes can go as well.
                known.bytes.reset();
            }
        }
        if (results[i].stored) {
            m_stored.push_back(batch[i].tag);
        } else if (!refusal) {
            refusal = "The mail server " + m_server + " refused a message of " +
                      std::to_string(batch[i].append.bytes.size()) + " bytes for the mailbox \"" +
                      Printable(batch[i].append.mailbox) + "\": " + Printable(results[i].text);
        }
    }
    if (refusal) {
        throw StoreError(E_FAIL, *refusal);
    }
}

std::vector<imap::AppendResult> ImapStore::AppendBatch(const std::vector<Buffered>& batch)
{
    std::vector<std::optional<imap::AppendResult>> results(batch.size());
    for (std::size_t lost = 0;; ++lost) {
        std::vector<std::size_t> unsent;
        std::vector<imap::AppendMessage> messages;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!results[i]) {
                unsent.push_back(i);
                messages.push_back(batch[i].append);
            }
        }
        std::optional<std::string> failure;
        const std::vector<imap::AppendResult> sent = OnServer(m_server, [&] {
            try {
                return Connection().Append(messages, m_limits);
            } catch (const imap::ConnectionError& error) {
                failure = error.what();
                return std::vector<imap::AppendResult>{};
            }
        });
        if (!failure) {
            for (std::size_t k = 0; k < unsent.size(); ++k) {
                results[unsent[k]] = sent[k];
            }
            break;
        }
        if (lost == kReconnectDelays.size()) {
            throw StoreError(E_FAIL, "The connection to the mail server " + m_server + " was lost " +
                                         std::to_string(lost + 1) + " times while sending: " + *failure);
        }
        Reconnect(*failure);
        FindArrived(batch, unsent, results);
    }
    std::vector<imap::AppendResult> all;
    all.reserve(results.size());
    for (std::optional<imap::AppendResult>& result : results) {
        all.push_back(std::move(*result));
    }
    return all;
}

void ImapStore::FindArrived(const std::vector<Buffered>& batch, const std::vector<std::size_t>& unsent,
                            std::vector<std::optional<imap::AppendResult>>& results)
{
    std::map<LONG, std::vector<Known>> arrived;
    for (const std::size_t i : unsent) {
        const Buffered& item = batch[i];
        if (!item.known) {
            // Kept duplicates are not told apart: such a message is sent again.
            continue;
        }
        const LONG mailboxId = item.tag.folderId;
        auto found = arrived.find(mailboxId);
        if (found == arrived.end()) {
            found = arrived.emplace(mailboxId, NewOnServer(mailboxId)).first;
        }
        const Known& entry = m_known[mailboxId][*item.known];
        if (entry.bytes && HoldsAlready(mailboxId, found->second, *entry.bytes)) {
            results[i] = imap::AppendResult{true, "OK", "", "stored before the connection was lost", std::nullopt};
        }
    }
}

std::vector<ImapStore::Known> ImapStore::NewOnServer(LONG mailboxId)
{
    std::set<std::uint32_t> seen;
    for (const Known& known : m_known[mailboxId]) {
        if (known.uid) {
            seen.insert(*known.uid);
        }
    }
    std::vector<Known> messages = ReadServerMessages(mailboxId);
    std::erase_if(messages, [&](const Known& message) { return seen.contains(*message.uid); });
    return messages;
}

std::vector<ImapStore::Known>& ImapStore::KnownOf(LONG mailboxId)
{
    if (const auto found = m_known.find(mailboxId); found != m_known.end()) {
        return found->second;
    }
    return m_known.emplace(mailboxId, ReadServerMessages(mailboxId)).first->second;
}

std::vector<ImapStore::Known> ImapStore::ReadServerMessages(LONG mailboxId)
{
    const std::string& path = m_folders[static_cast<std::size_t>(mailboxId)].path;
    const std::vector<imap::FetchedHeader> messages = OnServer(m_server, [&] {
        const std::uint32_t count = Connection().Examine(path);
        m_examined = mailboxId;
        return Connection().FetchHeaders(count);
    });
    std::vector<Known> known;
    known.reserve(messages.size());
    for (const imap::FetchedHeader& message : messages) {
        if (message.size < message.header.size()) {
            continue;
        }
        // The compared bytes drop lines of the header section only: the body counts whole.
        const ComparedBytes header(message.header);
        known.push_back(
            {header.Length() + (message.size - message.header.size()), header.Hash(), message.uid, nullptr});
    }
    return known;
}

bool ImapStore::HoldsAlready(LONG mailboxId, const std::vector<Known>& known, std::string_view message)
{
    const ComparedBytes compared(message);
    for (const Known& candidate : known) {
        if (candidate.length != compared.Length() || candidate.hash != compared.Hash()) {
            continue;
        }
        if (candidate.bytes) {
            if (ComparedBytes(*candidate.bytes) == compared) {
                return true;
            }
        } else if (candidate.uid) {
            const std::optional<std::string> bytes = FetchKnown(mailboxId, *candidate.uid);
            if (bytes && ComparedBytes(*bytes) == compared) {
                return true;
            }
        }
    }
    return false;
}

std::optional<std::string> ImapStore::FetchKnown(LONG mailboxId, std::uint32_t uid)
{
    return OnServer(m_server, [&] {
        if (m_examined != mailboxId) {
            Connection().Examine(m_folders[static_cast<std::size_t>(mailboxId)].path);
            m_examined = mailboxId;
        }
        return Connection().FetchMessage(uid);
    });
}

void ImapStore::Commit()
{
    if (m_open) {
        SendBuffered();
    }
}

std::vector<MessageTag> ImapStore::TakeStored() { return std::exchange(m_stored, {}); }

}  // namespace vellumir::component
