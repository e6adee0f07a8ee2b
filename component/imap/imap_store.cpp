/*
 * Maps the import's folders onto the mailboxes of an IMAP server and stores messages there with
 * APPEND. Deliver checks each message against what the target mailbox is known to hold and buffers
 * it; SendBuffered sends a batch once a limit is reached, and Commit sends the rest. Every server
 * call runs inside Retrying, which reconnects after a lost connection and tells the call that it
 * is running again. After such a loss, FindArrived looks in the mailbox for messages the old
 * session stored, and NoteSentAgain with TakeOutLateCopies later removes copies that ended up
 * stored twice. State shared across calls: m_known (the messages each mailbox is known to hold),
 * m_uids (UIDVALIDITY and the next UID), m_examined (the mailbox open for FETCH), m_permanentFlags
 * (filled only by a SELECT) and m_uidChanges, which every renumbering raises.
 */
#include "component/imap/imap_store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "component/compared_bytes.h"
#include "component/imap/password_command.h"
#include "component/imap/password_file.h"
#include "component/imap/server_location.h"
#include "component/message_state.h"
#include "component/printable.h"
#include "component/store_error.h"
#include "platform/utf8.h"
#include "store/message_refusal.h"

namespace vellumir::component {

namespace {

// Matched in any letter case wherever it is compared, as IMAP treats the name INBOX.
constexpr std::string_view kInbox = "INBOX";

// Special uses (RFC 6154) of mailboxes that the server empties (Junk and Trash, after some days) or
// fills (All Mail, with every message of the account) by itself: no folder of an import goes there.
constexpr std::array<std::string_view, 3> kServerKeptUses{"\\All", "\\Junk", "\\Trash"};
// A folder bound for a server-kept mailbox is created under this prefix and its own name instead
// (see RedirectOf).
constexpr std::string_view kRedirectedPrefix = "Imported ";

// Byte by byte through std::tolower. The sizes are compared first, so std::equal never reads past
// the end of b.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // Each char goes through unsigned char before tolower, because passing a negative char other
    // than EOF to tolower is undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Runs a call on the connection and turns the client's failures into the store's.
template <typename Call>
auto OnServer(const std::string& server, Call&& call) -> decltype(call())
{
    // Only the five kinds caught below are turned into StoreError. A StoreError thrown inside
    // call, or anything else, leaves unchanged.
    try {
        return call();
    } catch (const imap::CommandError& failure) {
        // The server refused with NO or BAD; what() already names the command and carries the
        // server's text.
        throw StoreError(E_FAIL, "The mail server " + server + " refused: " + failure.what());
    } catch (const imap::ConnectionError& failure) {
        // Inside Retrying the call's ConnectionError is caught as ConnectionLost first, so this
        // handler is reached only by calls made outside Retrying.
        throw StoreError(E_FAIL, "The connection to the mail server " + server + " failed: " + failure.what());
    } catch (const imap::ResponseTooLarge& failure) {
        // Not a lost connection: a new one would be sent the same again.
        throw StoreError(E_FAIL, failure.what());
    } catch (const imap::ResponseError& failure) {
        // A response that breaks the grammar: the connection cannot go on, yet it is reported as a
        // server fault rather than as a loss.
        throw StoreError(E_FAIL, "The mail server " + server + " sent what is no IMAP response: " + failure.what());
    } catch (const std::invalid_argument& failure) {
        // The connection found a flag or mailbox name it cannot send, before anything went out;
        // the caller's data is at fault, hence E_INVALIDARG.
        throw StoreError(E_INVALIDARG, "Cannot send to the mail server " + server + ": " + failure.what());
    }
}

// The IMAP flags of a message: the system flags of its Maildir letters, then its keywords. P
// (passed on) has no system flag; its keyword $Forwarded is among the keywords already.
std::vector<std::string> FlagsOf(const MessageState& state)
{
    // Letters map as D→\Draft, F→\Flagged, R→\Answered, S→\Seen, T→\Deleted, in the order the
    // letters come.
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
        // Any other letter, P included, adds nothing.
        default:
            break;
        }
    }
    // Keywords are passed on unchecked. KeptFlags later drops the ones the target mailbox does not
    // keep for good.
    for (const std::string_view keyword : state.keywords) {
        flags.emplace_back(keyword);
    }
    return flags;
}

std::string ServerName(const imap::ServerSettings& server)
{
    // A host holding ':' is taken as an IPv6 literal and bracketed, giving [host]:port, so the
    // port's colon cannot be confused with the address's colons; other hosts give host:port.
    const bool ipv6 = server.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
}

// A CREATE the server refused: the folder's refusal, with the server's own text kept for the texts
// of the store's own mailboxes.
class CreateRefused : public FolderRefused {
public:
    // The FolderRefused text speaks of the import's folder. m_text keeps the server's words alone,
    // so that EnsureExists and SentItemsFolder can build texts about their own mailboxes.
    CreateRefused(const std::string& server, std::string text)
        : FolderRefused("the mail server " + server + " refused it: " + text), m_text(std::move(text))
    {
    }
    const std::string& ServerText() const { return m_text; }

private:
    std::string m_text;
};

// Where the store location was set, as error texts name it.
std::string StoreOrigin(const StoreSettings& settings)
{
    // With no origin given, the location is named as the store= setting of the settings file.
    return settings.storeOrigin.empty() ? "store= in " + settings.settingsFile : settings.storeOrigin;
}

}  // namespace

std::string ServerAccount(const StoreSettings& settings)
{
    // Parsed first: an address that held a password must not reach the account's text.
    ParseServerLocation(settings.storePath, StoreOrigin(settings), settings.tls);
    const std::string_view location = settings.storePath;
    return std::string(location.substr(location.find("://") + 3));
}

// Waits before each attempt to connect again after the connection was lost: a server that restarts
// is back within seconds, and one that is gone for good ends the run soon.
constexpr std::array<std::chrono::milliseconds, 5> kReconnectDelays{
    std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000), std::chrono::milliseconds(4000)};

namespace {

// The client's ConnectionError on its way out of OnServer, which would make it a StoreError.
struct ConnectionLost {
    // Not derived from std::exception, so none of OnServer's handlers catch it, and it reaches
    // Retrying's own handler intact.
    std::string reason;
};

}  // namespace

// Calls call(false) first and, after each reconnect, call(true). The losses-in-a-row count
// restarts at 1 whenever progress grew since the last loss. With five delays: a first loss gives
// lost=1, and a sixth loss in a row with no progress makes lost=6 > 5, which throws. Five
// reconnects are made before that.
template <typename Call>
auto ImapStore::Retrying(const std::string& doing, Call&& call, const std::function<std::size_t()>& progress)
    -> decltype(call(false))
{
    // Without progress every loss counts toward the limit, however far the call got.
    const auto done = [&] { return progress ? progress() : 0; };
    std::size_t doneBefore = done();
    bool repeated = false;
    // Losses in a row, none after progress: a server that drops the link every few messages is
    // still reached, one that gets nothing done is given up.
    for (std::size_t lost = 0;;) {
        std::string reason;
        try {
            // The inner handler sees the ConnectionError first and turns it into ConnectionLost.
            // Every other client failure is turned into a StoreError by OnServer and leaves
            // Retrying at once.
            return OnServer(m_server, [&] {
                try {
                    return call(repeated);
                } catch (const imap::ConnectionError& failure) {
                    throw ConnectionLost{failure.what()};
                }
            });
        } catch (const ConnectionLost& failure) {
            reason = failure.reason;
        }
        const std::size_t doneNow = done();
        // A loss that follows progress counts as the first of a new run. For example, losses with
        // progress 0→3→3 give lost 1, then 2.
        lost = doneNow > doneBefore ? 1 : lost + 1;
        doneBefore = doneNow;
        if (lost > kReconnectDelays.size()) {
            throw StoreError(E_FAIL, "The connection to the mail server " + m_server + " was lost " +
                                         std::to_string(lost) + " times in a row while " + doing + ": " + reason);
        }
        // Reconnect throws StoreError when all of its own attempts fail, which also ends Retrying.
        Reconnect(reason);
        repeated = true;
    }
}

// After a lost connection the server may still be storing what the old session had received: a
// mailbox is searched once its UIDNEXT stayed the same for a moment, or after a bounded wait.
constexpr std::chrono::milliseconds kSettleWait(250);
constexpr std::size_t kSettleLooks = 20;
// A session that a server is still busy with when its connection is lost may store its command
// after the new session looked: Commit looks again no sooner than this after the last loss.
constexpr std::chrono::seconds kLateStoreWait(3);

// Nothing is sent here; Open connects. The password handed in is used only when no password
// command or file is set (see ReadPassword), and it is kept for every reconnect.
ImapStore::ImapStore(StoreSettings settings, std::optional<Password> password, imap::AppendLimits limits,
                     CommandDescriptors commandDescriptors)
    : m_settings(std::move(settings)),
      m_handedPassword(std::move(password)),
      m_limits(limits),
      m_commandDescriptors(commandDescriptors)
{
}

// Only an opened store sends its buffer and logs out. Destructors are noexcept by default, so
// failures are printed to stderr instead of thrown.
ImapStore::~ImapStore()
{
    if (!m_open) {
        return;
    }
    try {
        SendBuffered();
        if (m_connection) {
            // Inside OnServer so that a client failure arrives as a StoreError, which the handler
            // below prints.
            OnServer(m_server, [&] { m_connection->Logout(); });
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vellumir store: %s\n", failure.what());
    }
}

// Calling it again is harmless. m_open is set only after both steps succeed, so a failed Open may
// be called again, and ReadMailboxes then clears what the failed try left.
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
    // ReadLogin runs outside OnServer: its StoreError (a bad location, no password) passes as it
    // is.
    const ServerLogin login = ReadLogin();
    OnServer(m_server, [&] { LogIn(login); });
}

// Parses the location afresh each time and sets m_user and m_server, which the error texts of
// every later call use.
ImapStore::ServerLogin ImapStore::ReadLogin()
{
    ServerLocation location = ParseServerLocation(m_settings.storePath, StoreOrigin(m_settings), m_settings.tls);
    Password password = ReadPassword(location.user);
    location.server.extraCaFile = m_settings.tlsCaFile;
    m_user = location.user;
    m_server = ServerName(location.server);
    return {location.server, std::move(password)};
}

// The order is a password command, then a password file, then the password handed in; without any
// of them the store cannot log in.
Password ImapStore::ReadPassword(const std::string& user) const
{
    // Run at every login: a token it prints may have expired by a reconnect.
    if (!m_settings.passwordCommand.empty()) {
        PasswordCommandOptions options;
        options.descriptors = m_commandDescriptors;
        options.secret = m_settings.auth == AuthMechanism::OAuth2 ? CommandSecret::Token : CommandSecret::Password;
        return RunPasswordCommand(m_settings.passwordCommand, m_settings.passwordCommandOrigin, options);
    }
    if (!m_settings.passwordFile.empty()) {
        return ReadPasswordFile(m_settings.passwordFile, m_settings.passwordFileOrigin);
    }
    if (m_handedPassword) {
        // A copy, so the handed password stays for later reconnects.
        return Password(m_handedPassword->Text());
    }
    throw StoreError(E_INVALIDARG, "The store on the mail server needs the password of " + user +
                                       ": name a file that holds it with password-file= in " + m_settings.settingsFile +
                                       " (or VELLUMIR_PASSWORD_FILE), or a command that prints it with "
                                       "password-command= (or VELLUMIR_PASSWORD_COMMAND)");
}

// Each call makes a new connection, which replaces the previous one.
void ImapStore::LogIn(const ServerLogin& login)
{
    m_connection = std::make_unique<imap::ImapConnection>(login.server);
    try {
        // MechanismNotOffered derives from ConnectionError. Catching it here first turns it into a
        // StoreError, so Reconnect and Retrying do not treat it as a lost connection and try
        // again.
        m_connection->Login(m_user, login.password.Text(), m_settings.auth);
    } catch (const imap::MechanismNotOffered& failure) {
        // Not lost: every connection to this server would be told the same.
        const std::string setting = m_settings.authOrigin.empty()
                                        ? "auth= in " + m_settings.settingsFile + " (or VELLUMIR_AUTH)"
                                        : m_settings.authOrigin;
        throw StoreError(E_FAIL, "Cannot log in to the mail server " + m_server + " as " + m_user + ": " +
                                     failure.what() + " (the way to log in is chosen with " + setting + ")");
    } catch (const imap::CommandError& failure) {
        // Only the server's response text goes into the error; the secret is not part of it.
        throw StoreError(E_FAIL, "The mail server " + m_server + " refused the login of " + m_user + ": " +
                                     failure.ServerResponse().text);
    }
}

// The connection is null when a reconnect gave up; calls then fail with this text instead of
// dereferencing null.
imap::ImapConnection& ImapStore::Connection()
{
    if (!m_connection) {
        throw StoreError(E_FAIL, "The connection to the mail server " + m_server + " was lost");
    }
    return *m_connection;
}

// m_lastLoss is read by NoteSentAgain to time the late look. The old connection and m_examined are
// dropped because a new session has no mailbox open. The login is read once, so a password command
// runs once per reconnect rather than once per attempt.
void ImapStore::Reconnect(std::string reason)
{
    m_lastLoss = std::chrono::steady_clock::now();
    m_connection.reset();
    m_examined.reset();
    const ServerLogin login = ReadLogin();
    // The sleeps come before each attempt: 250+500+1000+2000+4000 ms, at most 7.75 s of waiting in
    // all.
    for (const std::chrono::milliseconds delay : kReconnectDelays) {
        std::this_thread::sleep_for(delay);
        // A refused login or an offered-mechanism failure leaves as a StoreError at once. Only a
        // ConnectionError is caught inside, and then the next delay is tried.
        OnServer(m_server, [&] {
            try {
                LogIn(login);
            } catch (const imap::ConnectionError& failure) {
                // The reason is kept from the latest attempt, so the final error gives the last
                // failure.
                reason = failure.what();
                // The constructor may have connected before Login failed; the reset makes the
                // check below see no connection.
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
    m_serverKept.clear();
    // repeated is ignored: the listing is simply read again after a reconnect. The fields reset
    // above were already cleared once before the first try.
    Retrying("listing the mailboxes", [&](bool) {
        // The first personal namespace gives the prefix and delimiter; without NAMESPACE, the
        // first LIST entry that names a delimiter supplies it.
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
            // Only the first mailbox flagged \Sent is taken.
            if (entry.HasFlag("\\Sent") && !m_sentPath) {
                m_sentPath = entry.name;
            }
            if (EqualsNoCase(entry.name, kInbox)) {
                // The INBOX the server lists, in whatever letter case, is used by its listed name.
                m_inboxPath = entry.name;
            }
            // A mailbox may carry more than one of these uses; each is recorded under its name.
            for (const std::string_view use : kServerKeptUses) {
                if (entry.HasFlag(use)) {
                    m_serverKept.emplace(entry.name, use);
                }
            }
            // entry.name is moved out last, after every use of it above.
            m_listed.insert(std::move(entry.name));
        }
    });
    // With folder-prefix= the import gets its own root inside the namespace. For example, prefix
    // "INBOX." with folder-prefix "Import" gives "INBOX.Import", whose Inbox is
    // "INBOX.Import.Inbox" when the delimiter is '.'.
    const std::string rootPath =
        m_settings.folderPrefix.empty() ? std::string() : m_namespacePrefix + m_settings.folderPrefix;
    // The root is pushed first into the emptied list. FolderOf indexes m_folders by ID, and IdFor
    // numbers each later folder by its position.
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
    // Without a prefix this is the account's INBOX, as listed above.
    m_inboxId = IdFor(kRootId, m_inboxPath, u"Inbox");
    // The account's own INBOX counts as existing. An import Inbox under a prefix exists only if it
    // was listed; otherwise EnsureExists creates it before the first delivery.
    m_folders[static_cast<std::size_t>(*m_inboxId)].exists = rootPath.empty() || m_listed.contains(m_inboxPath);
}

const ImapStore::Mailbox& ImapStore::FolderOf(LONG id) const
{
    // Negative IDs are rejected before the cast, which would otherwise turn them into huge
    // indexes.
    if (id < 0 || static_cast<std::size_t>(id) >= m_folders.size()) {
        throw StoreError(E_INVALIDARG, "There is no folder with ID " + std::to_string(id));
    }
    return m_folders[static_cast<std::size_t>(id)];
}

// One ID per path: a second call for a known path returns the first ID, keeping the parent and
// name given then. New entries count as existing, since they come from the listing or from a
// CREATE just made.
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
    // Under a root with an empty path, the child is the namespace prefix with the name appended,
    // the prefix used as the server gave it.
    if (parent.path.empty()) {
        return m_namespacePrefix + std::string(name);
    }
    // Needs a delimiter. The callers that reach this with a non-empty parent path have checked
    // that m_delimiter is set.
    return parent.path + *m_delimiter + std::string(name);
}

// Gives the last segment of path when path is a direct child of parent, as a view into path, which
// must outlive it. For example, parent "A" with delimiter '/': "A/B" gives "B", while "A/B/C"
// gives nullopt, because "B/C" holds the delimiter.
std::optional<std::string_view> ImapStore::ChildName(const Mailbox& parent, std::string_view path) const
{
    std::string_view base = m_namespacePrefix;
    if (!parent.path.empty()) {
        if (!m_delimiter || !path.starts_with(parent.path) || path.size() <= parent.path.size() ||
            path[parent.path.size()] != *m_delimiter) {
            return std::nullopt;
        }
        // base becomes the parent's path with its delimiter, e.g. "A/".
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

// Does not throw, unlike FolderOf: an unknown ID gives nullopt.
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
    // A copy, not a reference: IdFor below may grow m_folders, which would leave a reference
    // dangling.
    const Mailbox parent = FolderOf(id);
    std::vector<std::pair<std::u16string, LONG>> named;
    // Every listed path is tested against the parent on each call; mailboxes the server empties or
    // fills by itself are not shown.
    for (const std::string& path : m_listed) {
        if (m_serverKept.contains(path)) {
            continue;
        }
        if (const std::optional<std::string_view> name = ChildName(parent, path)) {
            std::u16string text = Utf8ToUtf16Lenient(*name);
            const LONG child = IdFor(id, path, text);
            named.emplace_back(std::move(text), child);
        }
    }
    // Sorted by UTF-16 name, then by ID; under the root the Inbox is put first, ahead of the
    // sorted names.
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

// Ancestors are created first, by recursion up the parents. The root with an empty path counts as
// existing, so the recursion stops at the latest there.
void ImapStore::EnsureExists(Mailbox& mailbox)
{
    if (mailbox.exists) {
        return;
    }
    if (mailbox.id != kRootId) {
        // CreateMailbox does not add to m_folders, so the mailbox reference stays valid across
        // this call.
        EnsureExists(m_folders[static_cast<std::size_t>(mailbox.parentId)]);
    }
    try {
        // No SELECT: this creates the containers the import needs, not a mailbox delivered to now.
        CreateMailbox(mailbox.path, false);
    } catch (const CreateRefused& refusal) {
        // Not a folder of the import: without it nothing can be stored.
        throw StoreError(E_FAIL, "The mail server " + m_server + " refused to create the mailbox \"" +
                                     Printable(mailbox.path) + "\" of folder-prefix= in " + m_settings.settingsFile +
                                     ": " + refusal.ServerText());
    }
    mailbox.exists = true;
}

// The CREATE goes inside Retrying. With select, the SELECT sent along with it closes whatever
// mailbox was open, so m_examined is dropped first.
imap::CreatedMailbox ImapStore::CreateMailbox(const std::string& path, bool select)
{
    const std::string named = "the mailbox \"" + Printable(path) + "\"";
    imap::CreatedMailbox created = Retrying("creating " + named, [&](bool repeated) {
        if (select) {
            m_examined.reset();
        }
        try {
            imap::CreatedMailbox made = Connection().CreateMailbox(path, select);
            // Unlisted at the start, it is there now because the CREATE whose answer was lost made it.
            made.created = made.created || repeated;
            return made;
        } catch (const imap::CommandError& failure) {
            const imap::Response& response = failure.ServerResponse();
            // A refused SUBSCRIBE, or any other command, is rethrown and becomes a StoreError
            // through OnServer. Only a refused CREATE becomes CreateRefused.
            if (failure.Command() != "CREATE") {
                throw;
            }
            throw CreateRefused(m_server,
                                Printable((response.code.empty() ? "" : "[" + response.code + "] ") + response.text));
        }
    });
    // Listed from now on, so Children shows it and CreateFolder finds it without another CREATE.
    m_listed.insert(path);
    return created;
}

// Used only when the SELECT sent with the CREATE succeeded and the mailbox's flags were not learnt
// yet; that SELECT then counts as the mailbox's opening.
void ImapStore::NoteCreated(LONG mailboxId, const imap::CreatedMailbox& created)
{
    if (!created.selected || m_permanentFlags.contains(mailboxId)) {
        return;
    }
    const imap::MailboxStatus status = NoteOpened(mailboxId, *created.selected, true);
    // An empty new mailbox is known to hold nothing, so KnownOf never has to read it from the
    // server.
    if (status.messages == 0 && !m_known.contains(mailboxId)) {
        m_known.emplace(mailboxId, KnownMessages{});
    }
}

// Gives nullopt for names it cannot judge: not valid UTF-8, empty, holding the delimiter, a
// sub-mailbox on a flat server, or INBOX at the root. Otherwise, when the would-be path is a
// server-kept mailbox, it gives the redirected folder name. For example, "Trash" under the root,
// listed with \Trash, becomes "Imported Trash" with the reason "the mail server empties Trash by
// itself".
std::optional<FolderRedirect> ImapStore::RedirectOf(LONG parentId, std::u16string_view name) const
{
    const std::optional<std::string> utf8 = Utf16ToUtf8(name);
    const Mailbox& parent = FolderOf(parentId);
    if (!utf8 || utf8->empty() || (m_delimiter && utf8->find(*m_delimiter) != std::string::npos) ||
        (!parent.path.empty() && !m_delimiter) || (parentId == kRootId && EqualsNoCase(*utf8, kInbox))) {
        return std::nullopt;
    }
    const auto kept = m_serverKept.find(ChildPath(parent, *utf8));
    if (kept == m_serverKept.end()) {
        return std::nullopt;
    }
    const std::string shown = Printable(kept->first);
    // The prefix is ASCII, so widening each byte to char16_t gives the same text.
    std::u16string folder(kRedirectedPrefix.begin(), kRedirectedPrefix.end());
    folder += name;
    return FolderRedirect{std::move(folder), kept->second == "\\All"
                                                 ? "the mail server gathers every message in " + shown + " by itself"
                                                 : "the mail server empties " + shown + " by itself"};
}

std::optional<CreatedFolder> ImapStore::CreateFolder(LONG parentId, std::u16string_view name)
{
    // Gives nullopt for a name the server cannot have as one mailbox. Callers turn that into their
    // own error.
    const std::optional<std::string> utf8 = Utf16ToUtf8(name);
    if (!utf8 || utf8->empty() || (m_delimiter && utf8->find(*m_delimiter) != std::string::npos)) {
        return std::nullopt;
    }
    if (const std::optional<FolderRedirect> redirect = RedirectOf(parentId, name)) {
        // The redirected name goes through the same checks and creation.
        return CreateFolder(parentId, redirect->folder);
    }
    // INBOX at the root is the store's Inbox: it is created only when it was missing, and isNew
    // reports that.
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
    // Already on the server: no command is sent, and created is false.
    if (m_listed.contains(path)) {
        return CreatedFolder{IdFor(parentId, path, std::u16string(name)), false};
    }
    // CREATE, SUBSCRIBE and SELECT go in one round trip; NoteCreated takes the SELECT's answer as
    // the mailbox's opening.
    const imap::CreatedMailbox created = CreateMailbox(path, true);
    const LONG id = IdFor(parentId, path, std::u16string(name));
    NoteCreated(id, created);
    return CreatedFolder{id, created.created};
}

// Finds or makes the ID of any listed path, making its ancestors by recursion. For example, with
// delimiter '/' and an empty prefix, "Archive/Sent" is no direct child of the root, so the search
// cuts at position 7, gets the ID of "Archive" first, then adds "Sent" under it.
LONG ImapStore::IdForListed(const std::string& path)
{
    if (m_inboxId && EqualsNoCase(path, m_inboxPath)) {
        return *m_inboxId;
    }
    if (const std::optional<std::string_view> name = ChildName(m_folders.front(), path)) {
        return IdFor(kRootId, path, Utf8ToUtf16Lenient(*name));
    }
    // A path with no delimiter, or only a leading one (last == 0), is put directly under the root.
    const std::size_t last = m_delimiter ? path.rfind(*m_delimiter) : std::string::npos;
    if (last == std::string::npos || last == 0) {
        // Outside the personal namespace: a child of the root all the same, by its full name.
        return IdFor(kRootId, path, Utf8ToUtf16Lenient(path));
    }
    const LONG parentId = IdForListed(path.substr(0, last));
    return IdFor(parentId, path, Utf8ToUtf16Lenient(std::string_view(path).substr(last + 1)));
}

// The result is cached in m_sentId. Only without folder-prefix= is the server's own \Sent mailbox
// used; otherwise a folder named by sentItemsName is made under the import's root, redirected if
// that name is server-kept.
CreatedFolder ImapStore::SentItemsFolder()
{
    if (m_sentId) {
        return {*m_sentId, false};
    }
    if (m_settings.folderPrefix.empty() && m_sentPath) {
        m_sentId = IdForListed(*m_sentPath);
        return {*m_sentId, false};
    }
    // value_or("?") only feeds the error texts below.
    const std::string name = Printable(Utf16ToUtf8(m_settings.sentItemsName).value_or("?"));
    std::optional<CreatedFolder> created;
    try {
        created = CreateFolder(kRootId, m_settings.sentItemsName);
    } catch (const CreateRefused& refusal) {
        throw StoreError(E_FAIL, "The mail server " + m_server + " refused to create the Sent Items folder \"" + name +
                                     "\" (named by " + SentItemsSettingHint(m_settings) + "): " + refusal.ServerText());
    }
    // CreateFolder gives nullopt for a name that is empty, not UTF-8, holds the delimiter, or
    // cannot be nested.
    if (!created) {
        throw StoreError(E_INVALIDARG, "The mail server " + m_server + " refused the Sent Items folder name \"" + name +
                                           "\" (" + SentItemsSettingHint(m_settings) + ")");
    }
    m_sentId = created->id;
    return *created;
}

LONG ImapStore::DeliveryTarget(LONG folderId)
{
    // Called only for its check: an unknown ID throws here.
    FolderOf(folderId);
    // A message delivered to the root goes to the Inbox.
    if (folderId == kRootId && m_inboxId) {
        return *m_inboxId;
    }
    return folderId;
}

Delivery ImapStore::Deliver(LONG folderId, PreparedMessage message, LONG messageId)
{
    // A literal carries no NUL byte: such a message fails alone, before anything is sent for it.
    if (message.Bytes().find('\0') != std::string_view::npos) {
        throw StoreError(STORE_E_MESSAGE_REFUSED,
                         "it holds a NUL byte, which the mail server " + m_server + " cannot take");
    }
    const LONG target = DeliveryTarget(folderId);
    Mailbox& mailbox = m_folders[static_cast<std::size_t>(target)];
    EnsureExists(mailbox);
    // MailboxHolds compares with both the server's messages and this run's buffered ones, so a
    // duplicate inside one batch is caught as well.
    if (!m_settings.keepDuplicates && MailboxHolds(target, message.Compared(), message.Digest())) {
        return {target, false};
    }
    // Shared, because the known list and the buffer hold the same prepared message. append.bytes
    // views into it and stays valid as long as item.message does.
    Buffered item{std::make_shared<const PreparedMessage>(std::move(message)), {}, {target, messageId}, std::nullopt};
    if (!m_settings.keepDuplicates) {
        // Known from now on, by its own bytes until the server gives it a UID to fetch it by.
        const ComparedBytes& compared = item.message->Compared();
        // item.known is the message's index in the mailbox's known list; SendBatch gives it its
        // UID or forgets it.
        item.known =
            KnownOf(target).Add(KnownMessage{compared.ShortestLength(), compared.Length(), compared.HeaderHash(),
                                             item.message->Digest(), std::nullopt, item.message});
    }
    item.append.mailbox = mailbox.path;
    item.append.bytes = item.message->Bytes();
    const MessageState& state = item.message->State();
    CountLeftOut(target, state.invalidKeywords);
    // The first delivery to a mailbox may send a SELECT here, to learn which flags the mailbox
    // keeps.
    item.append.flags = KeptFlags(target, FlagsOf(state));
    item.append.internalDate = item.message->ReceivedDate();
    m_bufferedBytes += item.append.bytes.size();
    m_buffer.push_back(std::move(item));
    // Either limit sends the batch. With AppendLimits' defaults, the 100th buffered message, or
    // the one that brings the total to 8 MiB (8 << 20 bytes), does.
    if (m_buffer.size() >= m_limits.maxMessagesInFlight || m_bufferedBytes >= m_limits.maxBytesInFlight) {
        SendBuffered();
    }
    // true means buffered, not yet stored; TakeStored later reports the stored ones.
    return {target, true};
}

Delivery ImapStore::Deliver(LONG folderId, OwnedMessage message, LONG messageId)
{
    return Deliver(folderId, PreparedMessage(std::move(message), ComparedLineEnds()), messageId);
}

void ImapStore::SendBuffered()
{
    if (m_buffer.empty()) {
        return;
    }
    // The buffer is emptied before sending, so a batch that fails is never sent again by a later
    // call. The messages the server confirmed are still reported in m_stored.
    const std::vector<Buffered> batch = std::exchange(m_buffer, {});
    m_bufferedBytes = 0;
    try {
        SendBatch(batch);
    } catch (const std::bad_alloc&) {
        // Not the failure of the message being delivered alone: the whole batch goes with it.
        throw StoreError(ResultFromErrno(ENOMEM), "Out of memory while sending " + std::to_string(batch.size()) +
                                                      " messages to the mail server " + m_server +
                                                      ": those the server did not confirm are not stored");
    }
}

void ImapStore::SendBatch(const std::vector<Buffered>& batch)
{
    // Late copies whose wait has run out are looked at first; SendBatch does not wait for the
    // others.
    TakeOutLateCopies(false);
    NoteUidNext(batch);
    // For each mailbox, the UIDNEXT before this batch: the first UID at which NoteSentAgain's late
    // look starts.
    std::map<LONG, std::uint32_t> since;
    for (const Buffered& item : batch) {
        if (const std::optional<std::uint32_t> next = m_uids[item.tag.folderId].next) {
            since.emplace(item.tag.folderId, *next);
        }
    }
    const std::size_t changes = m_uidChanges;
    std::vector<bool> sentAgain(batch.size(), false);
    // sentAgain marks the messages that went out in more than one session and may now be stored
    // twice.
    std::vector<imap::AppendResult> results = AppendBatch(batch, sentAgain);
    if (changes != m_uidChanges) {
        // Some were given under a UIDVALIDITY that has changed since: learnt again below.
        for (imap::AppendResult& result : results) {
            result.uid.reset();
        }
    }
    NoteSentAgain(batch, results, sentAgain, since);
    // What FETCH reads may now lack the messages just appended.
    m_examined.reset();
    std::optional<std::string> refusal;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (batch[i].known) {
            KnownMessages& mailbox = m_known[batch[i].tag.folderId];
            KnownMessage& known = mailbox.At(*batch[i].known);
            known.uid = results[i].uid;
            // The bytes are dropped once a UID lets the server serve them, or when the message was
            // refused. A stored message without a UID keeps them until LearnUids numbers it.
            if (known.uid || !results[i].stored) {
                known.bytes.reset();
            }
            if (!results[i].stored) {
                mailbox.Forget(*batch[i].known);  // a refused message is no candidate
            }
        }
        if (results[i].stored) {
            m_stored.push_back(batch[i].tag);
            m_refusedInRow.erase(batch[i].tag.folderId);
        } else if (std::optional<std::string> ending = GradeRefusal(batch[i], results[i]); ending && !refusal) {
            refusal = std::move(ending);
        }
    }
    LearnUids(batch, results);
    if (refusal) {
        throw StoreError(E_FAIL, *refusal);
    }
}

// Makes sure the next UID of every target mailbox is known before sending; each mailbox is looked
// at once per batch, and only when its next UID is unknown.
void ImapStore::NoteUidNext(const std::vector<Buffered>& batch)
{
    std::set<LONG> noted;
    for (const Buffered& item : batch) {
        const LONG id = item.tag.folderId;
        if (!noted.insert(id).second) {
            continue;
        }
        if (const auto state = m_uids.find(id); state != m_uids.end() && state->second.next) {
            continue;
        }
        Retrying("examining the mailbox \"" + Printable(item.append.mailbox) + "\"",
                 [&](bool) { m_uids[id].next = Connection().UidNext(ExamineMailbox(id)); });
    }
}

std::vector<imap::AppendResult> ImapStore::AppendBatch(const std::vector<Buffered>& batch, std::vector<bool>& sentAgain)
{
    std::vector<std::optional<imap::AppendResult>> results(batch.size());
    // Progress for Retrying: a loss after some messages were confirmed does not count toward the
    // limit on losses in a row.
    const auto storedSoFar = [&] {
        return static_cast<std::size_t>(
            std::count_if(results.begin(), results.end(), [](const auto& result) { return result && result->stored; }));
    };
    try {
        Retrying(
            "sending",
            [&](bool repeated) {
                if (repeated) {
                    // On a repeat, the messages the old session stored are found first, so only
                    // the rest are sent again.
                    FindArrived(batch, results);
                }
                std::vector<std::size_t> unsent;
                std::vector<imap::AppendMessage> messages;
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    if (!results[i]) {
                        unsent.push_back(i);
                        messages.push_back(batch[i].append);
                        sentAgain[i] = sentAgain[i] || repeated;
                    }
                }
                std::vector<std::optional<imap::AppendResult>> received;
                std::vector<imap::AppendResult> sent;
                // Append throws StateError for a mailbox held read-only, so the connection leaves
                // it first.
                LeaveReadOnly(batch);
                try {
                    sent = Connection().Append(messages, m_limits, &received);
                } catch (...) {
                    // What the server answered before it failed stands; the rest is looked for.
                    for (std::size_t k = 0; k < received.size(); ++k) {
                        if (received[k]) {
                            results[unsent[k]] = std::move(received[k]);
                        }
                    }
                    throw;
                }
                for (std::size_t k = 0; k < unsent.size(); ++k) {
                    results[unsent[k]] = sent[k];
                }
            },
            storedSoFar);
    } catch (...) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (results[i] && results[i]->stored) {
                m_stored.push_back(batch[i].tag);
            }
        }
        throw;
    }
    std::vector<imap::AppendResult> all;
    all.reserve(results.size());
    for (std::optional<imap::AppendResult>& result : results) {
        // Every entry is set here: the last Append either filled each unsent index or threw past
        // this point.
        all.push_back(std::move(*result));
    }
    return all;
}

void ImapStore::NoteSentAgain(const std::vector<Buffered>& batch, const std::vector<imap::AppendResult>& results,
                              const std::vector<bool>& sentAgain, const std::map<LONG, std::uint32_t>& since)
{
    // Only with UIDPLUS, since removing a copy later needs UID EXPUNGE.
    if (std::find(sentAgain.begin(), sentAgain.end(), true) != sentAgain.end() &&
        Connection().HasCapability("UIDPLUS")) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const LONG id = batch[i].tag.folderId;
            const auto floor = since.find(id);
            if (!sentAgain[i] || !results[i].stored || !results[i].uid || floor == since.end()) {
                continue;
            }
            // A mailbox looked at since an earlier loss keeps its lower start.
            LateCopies& late =
                m_lateCopies.try_emplace(id, LateCopies{m_uids[id].validity, floor->second, {}, {}, {}}).first->second;
            late.sentAgain.push_back({batch[i].message, *results[i].uid, batch[i].known});
            late.lost = m_lastLoss.value_or(std::chrono::steady_clock::now());
        }
    }
    // Every UID stored in this session into a mailbox awaiting a late look is noted as its own, in
    // this batch and in later ones, so the look does not take them for messages from elsewhere.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (const auto late = m_lateCopies.find(batch[i].tag.folderId);
            late != m_lateCopies.end() && results[i].stored && results[i].uid) {
            late->second.own.insert(*results[i].uid);
        }
    }
}

// With waiting false (from SendBatch), entries not yet due are kept; with waiting true (from
// Commit), it sleeps until each one is due.
void ImapStore::TakeOutLateCopies(bool waiting)
{
    for (auto entry = m_lateCopies.begin(); entry != m_lateCopies.end();) {
        const auto due = entry->second.lost + kLateStoreWait;
        if (std::chrono::steady_clock::now() < due) {
            if (!waiting) {
                ++entry;
                continue;
            }
            std::this_thread::sleep_until(due);
        }
        const LONG id = entry->first;
        // Moved out and erased before the look, so a look that fails is not repeated for the same
        // entry.
        const LateCopies late = std::move(entry->second);
        entry = m_lateCopies.erase(entry);
        TakeOutLateCopiesIn(id, late);
    }
}

void ImapStore::TakeOutLateCopiesIn(LONG mailboxId, const LateCopies& late)
{
    const std::string& path = m_folders[static_cast<std::size_t>(mailboxId)].path;
    const std::optional<std::vector<imap::FetchedHeader>> fetched =
        Retrying("looking again for the messages of \"" + Printable(path) + "\" sent again after a lost connection",
                 [&](bool) -> std::optional<std::vector<imap::FetchedHeader>> {
                     const imap::MailboxStatus status = ExamineMailbox(mailboxId);
                     // A new UIDVALIDITY means the UIDs noted no longer name those messages, so
                     // nothing is taken out.
                     if (status.uidValidity != late.validity) {
                         return std::nullopt;  // the UIDs noted name other messages now
                     }
                     return Connection().FetchHeaders(status.messages, late.since);
                 });
    if (!fetched) {
        return;
    }
    std::set<std::uint32_t> present;
    std::vector<imap::FetchedHeader> others;
    for (const imap::FetchedHeader& message : *fetched) {
        present.insert(message.uid);
        // Messages this session stored are left out of the comparison; what remains arrived from
        // elsewhere, such as a command the old session had still in hand.
        if (!late.own.contains(message.uid)) {
            others.push_back(message);
        }
    }
    KnownMessages arrived;
    for (KnownMessage& message : KnownFrom(others)) {
        arrived.Add(std::move(message));
    }
    // One message that arrived from elsewhere answers for one copy sent again, as when the
    // results were looked for after the loss.
    std::vector<std::uint32_t> extra;
    for (const SentAgain& sent : late.sentAgain) {
        // A copy sent again that is gone already needs no removal.
        if (!present.contains(sent.uid)) {
            continue;
        }
        const PreparedMessage& message = *sent.message;
        if (const std::optional<std::size_t> match =
                FindEqual(mailboxId, arrived, message.Compared(), message.Digest())) {
            extra.push_back(sent.uid);
            if (sent.known) {
                // The message stays known under the UID of the copy that is kept, since the one
                // sent again is taken out.
                m_known[mailboxId].At(*sent.known).uid = arrived.At(*match).uid;
            }
            arrived.Forget(*match);
        }
    }
    if (extra.empty()) {
        return;
    }
    Retrying("taking out of \"" + Printable(path) + "\" the " + std::to_string(extra.size()) +
                 " messages it holds twice after a lost connection",
             [&](bool) {
                 // SELECT, because expunging needs the mailbox read-write; the UIDs are expunged
                 // only when the mailbox has not been renumbered meanwhile.
                 const imap::MailboxStatus status = NoteOpened(mailboxId, Connection().Select(path), true);
                 if (status.uidValidity == late.validity) {
                     Connection().ExpungeUids(extra);
                 }
             });
}

// The store opens mailboxes read-only to fetch from them. An APPEND naming the one held so would
// be refused with StateError, so it is closed first, and m_examined with it.
void ImapStore::LeaveReadOnly(const std::vector<Buffered>& batch)
{
    imap::ImapConnection& connection = Connection();
    if (std::any_of(batch.begin(), batch.end(),
                    [&](const Buffered& item) { return connection.HoldsReadOnly(item.append.mailbox); })) {
        connection.LeaveReadOnlyMailbox();
        m_examined.reset();
    }
}

void ImapStore::FindArrived(const std::vector<Buffered>& batch, std::vector<std::optional<imap::AppendResult>>& results)
{
    // The messages with no result are grouped by mailbox, so each mailbox is searched once.
    std::map<LONG, std::vector<std::size_t>> unsent;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!results[i]) {
            unsent[batch[i].tag.folderId].push_back(i);
        }
    }
    for (const auto& [mailboxId, items] : unsent) {
        FindArrivedIn(mailboxId, batch, items, results);
    }
}

void ImapStore::FindArrivedIn(LONG mailboxId, const std::vector<Buffered>& batch,
                              const std::vector<std::size_t>& unsent,
                              std::vector<std::optional<imap::AppendResult>>& results)
{
    const std::string& path = m_folders[static_cast<std::size_t>(mailboxId)].path;
    std::vector<KnownMessage> fetched = KnownFrom(
        Retrying("looking for the messages of \"" + Printable(path) + "\" whose results were lost", [&](bool) {
            // Waits for the server to finish storing what the old session sent before the search.
            const imap::MailboxStatus status = ExamineSettled(mailboxId);
            const std::optional<std::uint32_t> since = m_uids[mailboxId].next;
            // since is unknown only after a renumbering. With duplicates kept, an equal message
            // the mailbox held before cannot be told from a lost one.
            if (!since && m_settings.keepDuplicates) {
                throw StoreError(E_FAIL, "The mailbox \"" + Printable(path) + "\" on the mail server " + m_server +
                                             " was renumbered (its UIDVALIDITY changed) while the connection was "
                                             "lost: " +
                                             std::to_string(unsent.size()) +
                                             " messages whose results were lost cannot be told from equal "
                                             "messages it held before, and with duplicates=keep they are not sent "
                                             "again; look at the mailbox before importing again");
            }
            // Without a known start every message counts: one equal to a lost one is as good as it.
            return Connection().FetchHeaders(status.messages, since.value_or(1));
        }));
    // UIDs already confirmed in this batch cannot stand for a lost message.
    std::set<std::uint32_t> taken;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (results[i] && results[i]->uid && batch[i].tag.folderId == mailboxId) {
            taken.insert(*results[i]->uid);
        }
    }
    KnownMessages arrived;
    for (KnownMessage& message : fetched) {
        if (!taken.contains(*message.uid)) {
            arrived.Add(std::move(message));
        }
    }
    // A message confirmed without its UID is one of those that arrived: not one lost.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (results[i] && results[i]->stored && !results[i]->uid && batch[i].tag.folderId == mailboxId) {
            const PreparedMessage& sent = *batch[i].message;
            if (const std::optional<std::size_t> match =
                    FindEqual(mailboxId, arrived, sent.Compared(), sent.Digest())) {
                arrived.Forget(*match);
            }
        }
    }
    // Each lost message takes one equal arrived message and is marked stored under its UID; a lost
    // message with no match is left without a result and is sent again.
    for (const std::size_t i : unsent) {
        const PreparedMessage& lost = *batch[i].message;
        if (const std::optional<std::size_t> match = FindEqual(mailboxId, arrived, lost.Compared(), lost.Digest())) {
            results[i] =
                imap::AppendResult{true, "OK", "", "stored before the connection was lost", arrived.At(*match).uid};
            // One arrived message answers for one message sent: equal ones kept are each sent.
            arrived.Forget(*match);
        }
    }
}

// Brings the next UID up to date and gives a UID to each stored message whose answer carried none.
void ImapStore::LearnUids(const std::vector<Buffered>& batch, const std::vector<imap::AppendResult>& results)
{
    std::map<LONG, std::vector<std::size_t>> unnumbered;
    std::map<LONG, std::set<std::uint32_t>> numbered;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!results[i].stored) {
            continue;
        }
        if (results[i].uid) {
            numbered[batch[i].tag.folderId].insert(*results[i].uid);
        } else {
            unnumbered[batch[i].tag.folderId].push_back(i);
        }
    }
    for (const auto& [id, uids] : numbered) {
        if (!unnumbered.contains(id)) {
            std::optional<std::uint32_t>& next = m_uids[id].next;
            // Every stored message has a UID: next becomes one past the highest. For example, UIDs
            // 41, 42 and 45 give next = max(old, 46).
            next = std::max(next.value_or(0), *uids.rbegin() + 1);
        }
    }
    for (const auto& [id, items] : unnumbered) {
        // Any stored message without a UID makes the mailbox be read again: its headers from the
        // old next UID on (unless duplicates are kept) and a fresh next UID.
        const std::vector<imap::FetchedHeader> fetched = Retrying(
            "reading the UIDs of the messages sent to \"" + Printable(batch[items.front()].append.mailbox) + "\"",
            [&, id = id](bool) {
                const imap::MailboxStatus status = ExamineMailbox(id);
                std::vector<imap::FetchedHeader> headers;
                if (!m_settings.keepDuplicates) {
                    headers = Connection().FetchHeaders(status.messages, m_uids[id].next.value_or(1));
                }
                m_uids[id].next = Connection().UidNext(status);
                return headers;
            });
        if (!m_settings.keepDuplicates) {
            // numbered[id] is empty when no message of this mailbox came with a UID.
            NumberSent(id, batch, items, KnownFrom(fetched), numbered[id]);
        }
    }
}

// sent is taken by value, so each match can be erased from this copy. batch[i].known is set for
// every item, since NumberSent runs only when duplicates are not kept, as does the branch of
// Deliver that sets it.
void ImapStore::NumberSent(LONG mailboxId, const std::vector<Buffered>& batch, std::vector<std::size_t> sent,
                           std::vector<KnownMessage> fetched, const std::set<std::uint32_t>& numbered)
{
    KnownMessages& known = m_known[mailboxId];
    for (KnownMessage& message : fetched) {
        if (numbered.contains(*message.uid)) {
            continue;
        }
        // A length the message may have and its header section: either of two such messages
        // stands for both, since a later comparison fetches every candidate of that length and
        // header.
        const auto match = std::find_if(sent.begin(), sent.end(), [&](std::size_t i) {
            const KnownMessage& entry = known.At(*batch[i].known);
            return entry.LengthsMeet(message.shortest, message.length) && entry.headerHash == message.headerHash;
        });
        if (match == sent.end()) {
            // Another client's message: the mailbox holds it all the same.
            known.Add(std::move(message));
            continue;
        }
        KnownMessage& entry = known.At(*batch[*match].known);
        entry.uid = message.uid;
        entry.bytes.reset();
        sent.erase(match);
    }
}

// A mailbox's messages are read from the server the first time it is compared with, and again
// after a renumbering (m_reread). The mark is cleared only after a read succeeds, so a failed read
// is tried again on the next call.
KnownMessages& ImapStore::KnownOf(LONG mailboxId)
{
    auto found = m_known.find(mailboxId);
    if (found == m_known.end()) {
        found = m_known.emplace(mailboxId, KnownMessages{}).first;
        m_reread.insert(mailboxId);
    }
    if (m_reread.contains(mailboxId)) {
        std::vector<KnownMessage> messages = ReadServerMessages(mailboxId);
        m_reread.erase(mailboxId);
        for (KnownMessage& message : messages) {
            found->second.Add(std::move(message));
        }
    }
    return found->second;
}

// The mailbox is opened and its headers fetched in one round trip; a SELECT when its flags are not
// known yet, else an EXAMINE.
std::vector<KnownMessage> ImapStore::ReadServerMessages(LONG mailboxId)
{
    const std::string& path = m_folders[static_cast<std::size_t>(mailboxId)].path;
    return KnownFrom(Retrying("reading the mailbox \"" + Printable(path) + "\"", [&](bool) {
        const bool selecting = StartOpening(mailboxId);
        imap::OpenedMailbox opened = Connection().OpenWithHeaders(selecting, path);
        const imap::MailboxStatus status = NoteOpened(mailboxId, std::move(opened.status), selecting);
        std::vector<imap::FetchedHeader> headers = std::move(opened.headers);
        // Read between batches only, when none of this store's messages is in flight.
        m_uids[mailboxId].next = Connection().UidNext(status);
        return headers;
    }));
}

std::vector<KnownMessage> ImapStore::KnownFrom(const std::vector<imap::FetchedHeader>& messages)
{
    std::vector<KnownMessage> known;
    known.reserve(messages.size());
    for (const imap::FetchedHeader& message : messages) {
        // A size below the header's length cannot be right; such a message is not known at all.
        if (message.size < message.header.size()) {
            continue;
        }
        // The compared bytes drop lines of the header section only: the body counts whole, with
        // its line ends as served.
        const ComparedBytes header(message.header, LineEnds::AsCrlf);
        // The served length is the header's compared length plus the body as served. For example,
        // a 500-byte header that compares as 480 bytes, in a message of 2000 bytes, gives 480 +
        // 1500 = 1980.
        const std::uint64_t served = header.Length() + (message.size - message.header.size());
        known.push_back({served, served, header.HeaderHash(), std::nullopt, message.uid, nullptr});
    }
    return known;
}

// Opens the mailbox, with SELECT while its flags are unknown (which records them) and EXAMINE
// after that.
imap::MailboxStatus ImapStore::ExamineMailbox(LONG mailboxId)
{
    const std::string& path = m_folders[static_cast<std::size_t>(mailboxId)].path;
    const bool selecting = StartOpening(mailboxId);
    imap::MailboxStatus status = selecting ? Connection().Select(path) : Connection().Examine(path);
    return NoteOpened(mailboxId, std::move(status), selecting);
}

bool ImapStore::StartOpening(LONG mailboxId)
{
    // Dropped first: a refused open leaves no mailbox open, and m_examined must not name one.
    m_examined.reset();
    return !m_permanentFlags.contains(mailboxId);
}

imap::MailboxStatus ImapStore::NoteOpened(LONG mailboxId, imap::MailboxStatus status, bool selecting)
{
    if (selecting) {
        // emplace keeps the flags learnt first; only a SELECT records them, nullopt included.
        m_permanentFlags.emplace(mailboxId, status.permanentFlags);
    }
    m_examined = mailboxId;
    // The first sight of a mailbox learns its next UID now, while none of this store's messages
    // are going to it yet.
    const auto [state, first] = m_uids.try_emplace(mailboxId, UidState{status.uidValidity, std::nullopt});
    if (first) {
        // None of this store's messages is on its way to the mailbox yet.
        status.uidNext = Connection().UidNext(status);
        state->second.next = status.uidNext;
    } else if (state->second.validity != status.uidValidity) {
        state->second = {status.uidValidity, std::nullopt};
        ForgetUids(mailboxId);
    }
    return status;
}

std::vector<std::string> ImapStore::KeptFlags(LONG mailboxId, std::vector<std::string> flags)
{
    // The first call for a mailbox sends a SELECT to learn PERMANENTFLAGS; after it, at() finds
    // the entry NoteOpened made.
    if (!m_permanentFlags.contains(mailboxId)) {
        Retrying("examining the mailbox \"" + Printable(m_folders[static_cast<std::size_t>(mailboxId)].path) + "\"",
                 [&](bool) { ExamineMailbox(mailboxId); });
    }
    // nullopt (none sent) keeps every flag; otherwise the flags dropped are counted, since
    // std::erase_if returns how many it removed.
    if (const std::optional<imap::PermanentFlags>& permanent = m_permanentFlags.at(mailboxId)) {
        CountLeftOut(mailboxId,
                     std::erase_if(flags, [&](const std::string& flag) { return !permanent->Allows(flag); }));
    }
    return flags;
}

void ImapStore::CountLeftOut(LONG mailboxId, std::uint64_t flags)
{
    // A count of zero adds no entry for the mailbox.
    if (flags != 0) {
        m_keywordsLeftOut[mailboxId] += flags;
    }
}

imap::MailboxStatus ImapStore::ExamineSettled(LONG mailboxId)
{
    imap::MailboxStatus status = ExamineMailbox(mailboxId);
    // Up to 20 more looks, 250 ms apart (at most 5 s of waiting), stopping when two looks in a row
    // show the same UIDNEXT and message count.
    for (std::size_t look = 0; look < kSettleLooks; ++look) {
        std::this_thread::sleep_for(kSettleWait);
        const imap::MailboxStatus again = ExamineMailbox(mailboxId);
        if (again.uidNext == status.uidNext && again.messages == status.messages) {
            return again;
        }
        status = again;
    }
    return status;
}

void ImapStore::ForgetUids(LONG mailboxId)
{
    // Raised even when nothing is known of the mailbox: SendBatch, MailboxHolds and FetchKnown
    // compare this counter to tell that a renumbering happened during their calls.
    ++m_uidChanges;
    const auto found = m_known.find(mailboxId);
    if (found == m_known.end()) {
        return;
    }
    // The UIDs name other messages now, or none. A message of this run still held keeps its bytes;
    // the others are read again, under their new UIDs, when the mailbox is next compared with.
    for (std::size_t i = 0; i < found->second.All().size(); ++i) {
        KnownMessage& known = found->second.At(i);
        known.uid.reset();
        if (!known.bytes) {
            found->second.Forget(i);  // read again, under its new UID
        }
    }
    // Marked so that KnownOf reads the mailbox again, under its new UIDs.
    m_reread.insert(mailboxId);
}

bool ImapStore::MailboxHolds(LONG mailboxId, const ComparedBytes& message, std::uint64_t digest)
{
    // A renumbering met while comparing voids the candidates compared so far: compare again.
    for (;;) {
        const std::size_t changes = m_uidChanges;
        const bool holds = FindEqual(mailboxId, KnownOf(mailboxId), message, digest).has_value();
        if (holds || changes == m_uidChanges) {
            return holds;
        }
    }
}

std::optional<std::size_t> ImapStore::FindEqual(LONG mailboxId, KnownMessages& known, const ComparedBytes& message,
                                                std::uint64_t digest)
{
    // Only the candidates that Candidates picks out by the message and its digest are compared
    // byte by byte.
    for (const std::size_t i : known.Candidates(message, digest)) {
        // Copied: a fetch may renumber the mailbox, which changes what is known of it.
        const KnownMessage candidate = known.At(i);
        // A message of this run was prepared already; another's is fetched and read here.
        std::optional<std::string> fetched;
        // A candidate without its bytes is read from the server by UID.
        if (!candidate.bytes && candidate.uid) {
            fetched = FetchKnown(mailboxId, *candidate.uid);
        }
        std::optional<ComparedBytes> read;
        if (fetched) {
            read.emplace(*fetched, LineEnds::AsCrlf);
        }
        // A candidate with neither bytes nor UID, or whose fetch gave nothing, is skipped.
        const ComparedBytes* stored = candidate.bytes ? &candidate.bytes->Compared() : read ? &*read : nullptr;
        if (stored == nullptr) {
            continue;
        }
        if (!candidate.digest) {
            // The digest is noted once the bytes are read, for later calls to Candidates.
            known.SetDigest(i, stored->Digest());
        }
        if (*stored == message) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ImapStore::FetchKnown(LONG mailboxId, std::uint32_t uid)
{
    const std::string& path = m_folders[static_cast<std::size_t>(mailboxId)].path;
    return Retrying("fetching a message of \"" + Printable(path) + "\"", [&](bool) -> std::optional<std::string> {
        // Opens the mailbox when another is open. When that opening renumbered the mailbox, the
        // UID is out of date and nothing is fetched.
        if (m_examined != mailboxId) {
            const std::size_t changes = m_uidChanges;
            ExamineMailbox(mailboxId);
            if (changes != m_uidChanges) {
                return std::nullopt;  // the UID names another message now
            }
        }
        return Connection().FetchMessage(uid);
    });
}

// Sends the buffer, then waits for and takes out any late copies; an unopened store does nothing.
void ImapStore::Commit()
{
    if (m_open) {
        SendBuffered();
        TakeOutLateCopies(true);
    }
}

// Hands over the stored messages and empties the list, so each is reported once.
std::vector<MessageTag> ImapStore::TakeStored() { return std::exchange(m_stored, {}); }

namespace {

// Codes that tell of the account or the mailbox, whatever message comes next: over quota, over
// the provider's limits, no right to append, a mailbox that cannot change.
bool RefusesEveryMessage(const imap::AppendResult& result)
{
    // Any status but NO (BAD, for one) ends the run, and so does a NO with one of these codes.
    static constexpr std::array<std::string_view, 4> kCodes{"OVERQUOTA", "LIMIT", "NOPERM", "READ-ONLY"};
    return result.status != "NO" || std::find(kCodes.begin(), kCodes.end(), result.code) != kCodes.end();
}

// The server's text as it sent it: its code, then its words.
std::string ServerText(const imap::AppendResult& result)
{
    // For example, code TRYCREATE with the text "no mailbox" gives "[TRYCREATE] no mailbox".
    std::string text = result.code.empty() ? std::string() : "[" + result.code + "]";
    if (!result.text.empty()) {
        text += (text.empty() ? "" : " ") + Printable(result.text);
    }
    return text.empty() ? "the server gave no reason" : text;
}

}  // namespace

// Gives the text that ends the run (SendBatch throws it), or records the refusal of this message
// alone and gives nullopt.
std::optional<std::string> ImapStore::GradeRefusal(const Buffered& message, const imap::AppendResult& result)
{
    const std::string refused = "The mail server " + m_server + " refused a message of " +
                                std::to_string(message.append.bytes.size()) + " bytes for the mailbox \"" +
                                Printable(message.append.mailbox) + "\": ";
    if (RefusesEveryMessage(result)) {
        return refused + Printable(result.text);
    }
    // A run of kRefusalsInRow refusals in one mailbox ends the import; a message stored there
    // resets the count (SendBatch).
    if (++m_refusedInRow[message.tag.folderId] >= kRefusalsInRow) {
        return refused + Printable(result.text) + " (the last of " + std::to_string(kRefusalsInRow) +
               " messages refused in a row)";
    }
    // Recorded under the message's ID with the server's code and text.
    m_refused.push_back({message.tag.messageId, ServerText(result)});
    return std::nullopt;
}

std::optional<LONG> ImapStore::OldestUnsettled() const
{
    // The first message still in the buffer, or nullopt when the buffer is empty.
    if (m_buffer.empty()) {
        return std::nullopt;
    }
    return m_buffer.front().tag.messageId;
}

}  // namespace vellumir::component
