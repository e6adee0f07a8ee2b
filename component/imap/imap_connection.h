// A blocking IMAP client connection: greeting, login, and the few commands the store needs, over
// the byte stream of transport.h (socket, TLS, time-outs).
//
// Written on OpenSSL rather than on an IMAP library: the library at hand sends APPEND one message
// per round trip (it waits for the server's continuation before every message's bytes), while an
// import must keep many messages in flight. Here APPEND is pipelined with non-synchronizing
// literals ("{n+}", LITERAL+, or LITERAL- up to 4096 bytes), so the server's results come back
// while further messages are on their way.
//
// Failures: ConnectionError when the connection cannot be made or cannot go on (the object is then
// of no further use); CommandError when the server refuses a command with NO or BAD (the connection
// stays usable); ResponseError when a response does not parse, or when one the command reads breaks
// the grammar (the connection cannot go on either); an untagged response no command reads is skipped.
// ResponseTooLarge when the server sends more than the client keeps (a response past the parser's
// bounds, or more untagged responses of the kinds a command reads than it keeps): the connection is
// closed then, and every later call throws the same. StateError when a command is called in a
// state of the session that does not allow it (see SessionState): a fault of the caller, thrown
// before anything is sent. No exception text ever holds the password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/auth_mechanism.h"
#include "component/imap/response_parser.h"
#include "component/imap/transport.h"
#include "component/wiped_text.h"

namespace vellumir::component::imap {

// The server offers no way to log in that the mechanism asked for allows; what() names the
// mechanism, the server and what it offers.
class MechanismNotOffered : public ConnectionError {
public:
    using ConnectionError::ConnectionError;
};

// Where the session stands, as the protocol counts it. Each command needs one of these states
// and checks it before it sends anything: every command but LOGIN needs a login, FETCH a selected
// mailbox, and an APPEND must not name the mailbox held read-only (a server may refuse it, and a
// caller that sends it has lost track of what it opened).
enum class SessionState {
    NotAuthenticated,   // greeted, not logged in
    Authenticated,      // logged in (or greeted with PREAUTH), no mailbox selected
    SelectedReadWrite,  // SELECT answered OK without [READ-ONLY]
    SelectedReadOnly,   // EXAMINE, or SELECT answered [READ-ONLY]
    LoggedOut,          // LOGOUT sent, or the server said BYE
};

// "not authenticated", "selected read-only", ...
std::string_view StateName(SessionState state);

// A command called in a state that does not allow it; what() names the command and the state.
class StateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A command the server answered with NO or BAD; what() says which command and the server's text.
class CommandError : public std::runtime_error {
public:
    CommandError(const std::string& command, Response response);
    const std::string& Command() const { return m_command; }
    const Response& ServerResponse() const { return m_response; }

private:
    std::string m_command;
    Response m_response;
};

struct Namespace {
    std::string prefix;  // UTF-8
    std::optional<char> delimiter;
};

struct Namespaces {
    std::vector<Namespace> personal;
    std::vector<Namespace> otherUsers;
    std::vector<Namespace> shared;
};

struct MailboxEntry {
    // UTF-8; the name as sent when it is not valid modified UTF-7 (nameDecoded false).
    std::string name;
    std::string wireName;
    bool nameDecoded = true;
    std::optional<char> delimiter;
    std::vector<std::string> flags;  // as sent: \Noselect, \HasChildren, \Sent, ...

    // Flags are compared without regard to case, as the protocol asks.
    bool HasFlag(std::string_view flag) const;
};

struct AppendMessage {
    std::string mailbox;  // UTF-8
    // The message; bare LF line ends are sent as CRLF.
    std::string_view bytes;
    // System flags ("\Seen") and keywords ("$Forwarded"), each an IMAP atom.
    std::vector<std::string> flags;
    // Seconds since the epoch for the server's INTERNALDATE; nullopt leaves it to the server.
    std::optional<std::int64_t> internalDate;
};

struct AppendResult {
    bool stored = false;
    std::string status;                // OK, NO or BAD
    std::string code;                  // the response code's name, e.g. TRYCREATE
    std::string text;                  // the server's text
    std::optional<std::uint32_t> uid;  // from APPENDUID, when the server sends it
};

// A message of the examined mailbox as FETCH gives it: enough to tell whether it could equal
// another message before its bytes are fetched.
struct FetchedHeader {
    std::uint32_t uid = 0;
    std::uint64_t size = 0;  // RFC822.SIZE: the whole message as served
    std::string header;      // BODY[HEADER]: the header section with the empty line after it
};

// The flags and keywords a mailbox keeps for good, as its PERMANENTFLAGS lists them.
struct PermanentFlags {
    std::vector<std::string> flags;  // as sent
    bool newKeywords = false;        // "\*": keywords not listed may be made

    // Whether a message may be stored with the flag: listed (in any letter case), or a keyword
    // where new ones may be made.
    bool Allows(std::string_view flag) const;
};

// What SELECT or EXAMINE tells of a mailbox.
struct MailboxStatus {
    std::uint32_t messages = 0;
    std::uint32_t uidValidity = 0;         // 0 when the server sent none
    std::optional<std::uint32_t> uidNext;  // the UID the next message will get at least
    // nullopt when the server sent none, which lets every flag be kept. A read-only session
    // (EXAMINE) may be told of none, whatever the mailbox keeps.
    std::optional<PermanentFlags> permanentFlags;
    // The session may not change the mailbox: EXAMINE, or a SELECT the server answered with
    // [READ-ONLY]. Some servers refuse an APPEND into the mailbox open so.
    bool readOnly = false;
};

// A mailbox that CreateMailbox made or found, and what opening it told when asked to.
struct CreatedMailbox {
    bool created = false;  // false: the server said it was there already (ALREADYEXISTS)
    // The SELECT sent with the CREATE; nullopt when not asked for or refused.
    std::optional<MailboxStatus> selected;
};

// A mailbox just opened, and the header of every message it holds from the first UID asked for.
struct OpenedMailbox {
    MailboxStatus status;
    std::vector<FetchedHeader> headers;
};

struct AppendLimits {
    std::size_t maxBytesInFlight = 8u << 20;
    std::size_t maxMessagesInFlight = 100;
};

class ImapConnection {
public:
    // Connects, sets up TLS as settings ask (verifying the server's certificate and host name) and
    // reads the greeting. Throws ConnectionError, with the verification's reason when that failed.
    explicit ImapConnection(const ServerSettings& settings);
    ~ImapConnection();
    ImapConnection(const ImapConnection&) = delete;
    ImapConnection& operator=(const ImapConnection&) = delete;

    // Logs in with the secret as the mechanism asks:
    //   Auto    AUTHENTICATE PLAIN when offered, else LOGIN unless LOGINDISABLED;
    //   Plain   AUTHENTICATE PLAIN only;  Login   LOGIN only;
    //   OAuth2  the secret is an access token: AUTHENTICATE OAUTHBEARER when offered, else XOAUTH2.
    // AUTHENTICATE sends its initial response with the command where SASL-IR is offered, else after
    // the server's empty continuation. Then CAPABILITY when the login's answer did not say what the
    // server offers now, and ENABLE UTF8=ACCEPT where announced. The connection is encrypted by then
    // unless settings asked for TlsMode::None.
    // Throws MechanismNotOffered before sending anything when the server offers no way the mechanism
    // allows; CommandError with the server's text when it refuses the credentials (for a refused
    // token, the text ends with what the server's error challenge said: its status and scope).
    // The secret is copied only into buffers that are overwritten when they go (WipedText).
    void Login(const std::string& user, std::string_view secret, AuthMechanism mechanism = AuthMechanism::Auto);

    // UTF-8 mailbox names (UTF8=ACCEPT) once the server has enabled them at login; modified UTF-7
    // until then and on other servers.
    bool Utf8Names() const { return m_utf8Names; }

    // The capabilities last announced, in upper case.
    const std::set<std::string>& Capabilities() const { return m_capabilities; }
    bool HasCapability(std::string_view capability) const;
    bool Encrypted() const { return m_encrypted; }

    SessionState State() const { return m_state; }
    // The UTF-8 name of the mailbox selected (read-write or read-only); empty when none is.
    const std::string& SelectedMailbox() const { return m_selected; }
    // Whether mailbox (UTF-8) is the one selected read-only, which an APPEND must not name.
    bool HoldsReadOnly(std::string_view mailbox) const;

    Namespaces ListNamespaces();
    // LIST "" "*".
    std::vector<MailboxEntry> ListMailboxes();
    // CREATE and SUBSCRIBE, and with select a SELECT of the new mailbox, sent at once: one round
    // trip. A refused CREATE throws CommandError, the subscription made with it taken back first;
    // so does a refused SUBSCRIBE. A refused SELECT is no failure: the mailbox is opened later.
    CreatedMailbox CreateMailbox(std::string_view name, bool select = false);

    // Sends every message with APPEND, keeping up to limits in flight, and gives each message's
    // result in the order of messages. A server that offers MULTIAPPEND and LITERAL+ gets one
    // command per run of messages to the same mailbox (it stores them in one transaction); the
    // messages of such a command that it refuses are sent again one per command. A message the
    // server refuses is a result, not an exception. Throws std::invalid_argument before sending anything when a flag or
    // mailbox name cannot be sent; ConnectionError when the connection fails (results not yet received are then
    // unknown). received, when given, gets the results that came before any failure, by the index
    // of their message (nullopt where none came), so that a message the server stored before the
    // connection was lost is known as stored.
    // Throws StateError when a message's mailbox is the one held read-only.
    std::vector<AppendResult> Append(std::span<const AppendMessage> messages, const AppendLimits& limits = {},
                                     std::vector<std::optional<AppendResult>>* received = nullptr);

    // EXAMINE: opens the mailbox read-only for the FETCH calls; gives its number of messages, its
    // UIDVALIDITY and UIDNEXT.
    MailboxStatus Examine(std::string_view mailbox);
    // SELECT: as Examine, read-write, which also learns the flags the mailbox keeps.
    MailboxStatus Select(std::string_view mailbox);
    // The UID that the next message of the mailbox just opened gets at least: the UIDNEXT that
    // status (its opening) told, else one past the UID of its last message (UID FETCH * (UID)), or 1
    // when it is empty. nullopt when the server names no last message.
    std::optional<std::uint32_t> UidNext(const MailboxStatus& status);
    // Leaves the mailbox open read-only: UNSELECT where offered, else CLOSE, which removes nothing
    // from a mailbox open read-only (but the messages marked \Deleted from one open read-write,
    // which is why a read-write selection is refused with StateError).
    void LeaveReadOnlyMailbox();
    // UID FETCH firstUid:* (UID RFC822.SIZE BODY.PEEK[HEADER]) of the examined mailbox, the messages
    // from firstUid on; no command for an empty one (count from Examine). A range past the last UID
    // still names the last message, which is left out, as is one whose header the server gives as
    // NIL. PEEK leaves \Seen as it is.
    std::vector<FetchedHeader> FetchHeaders(std::uint32_t count, std::uint32_t firstUid = 1);
    // SELECT (or EXAMINE) and the UID FETCH of FetchHeaders sent at once: one round trip for a
    // mailbox whose size is not known yet. A FETCH refused for an empty mailbox is no failure.
    OpenedMailbox OpenWithHeaders(bool select, std::string_view mailbox, std::uint32_t firstUid = 1);
    // UID FETCH uid (UID RFC822.SIZE BODY.PEEK[]), the size bounding the body: the bytes as the server serves them, or
    // nullopt when the examined mailbox has no message with that UID or the server gives NIL for it.
    std::optional<std::string> FetchMessage(std::uint32_t uid);

    // Takes out the messages of the mailbox selected read-write with these UIDs and no other:
    // UID STORE +FLAGS.SILENT (\Deleted), then UID EXPUNGE (UIDPLUS) of the same UIDs, a bounded
    // number of UIDs per command. Throws StateError where the server does not offer UIDPLUS or
    // no mailbox is selected read-write.
    void ExpungeUids(std::span<const std::uint32_t> uids);

    // LOGOUT; the connection is closed afterwards.
    void Logout();

private:
    struct Pending;
    // The untagged responses a command reads: those of its names, at most `most` of them; the
    // others are skipped as they come.
    struct Untagged {
        explicit Untagged(std::vector<std::string_view> kinds, std::size_t bound = 1000)
            : names(std::move(kinds)), most(bound)
        {
        }
        std::vector<std::string_view> names;
        std::size_t most;
        std::vector<Response> kept;
    };
    // A command's text, cut after every synchronizing literal's announcement: the server's
    // continuation must come before the next part is sent.
    using CommandParts = std::vector<std::string>;

    // Throws StateError unless the session is in one of the states allowed; command names the call.
    void Require(std::string_view command, std::initializer_list<SessionState> allowed, std::string_view need) const;
    void RequireLogin(std::string_view command) const;
    void RequireSelected(std::string_view command) const;
    // Throws StateError when one of the messages goes to the mailbox held read-only.
    void RequireWritable(std::span<const AppendMessage> messages) const;
    // After a SELECT or EXAMINE: the mailbox it opened, or none when it was refused (the server
    // closes the mailbox it had open when it refuses one).
    void NoteSelected(std::string_view mailbox, bool readOnly);
    void NoteClosed();

    void ReadGreeting();
    void StartTls(const ServerSettings& settings);
    void RefreshCapabilities();
    void Authenticate(const std::string& user, std::string_view secret, AuthMechanism mechanism);
    void LoginWithLogin(const std::string& user, std::string_view password);
    void LoginWithPlain(const std::string& user, std::string_view password);
    void LoginWithToken(const std::string& user, std::string_view token);
    // "LOGIN, AUTHENTICATE CRAM-MD5": what the server offers to log in with, for error texts.
    std::string OfferedLogins() const;
    // Throws MechanismNotOffered: "the server <host:port> <missing>; it offers <OfferedLogins()>".
    [[noreturn]] void RefuseMechanism(const std::string& missing) const;
    // AUTHENTICATE mechanism with the initial response. errorReply, for a mechanism whose server
    // tells why it refused in a challenge (the OAuth2 ones), is the answer that challenge asks for;
    // without one, a challenge after the initial response is a protocol error.
    void RunSasl(std::string_view mechanism, const WipedText& initial, std::optional<std::string_view> errorReply);
    // Sends line, a command under tag that carries a secret, and waits for its tagged result.
    void RunSecretCommand(const std::string& tag, const WipedText& line, const std::string& label);
    void EnableUtf8Names();
    // Whether a literal of size bytes may go without waiting for the server's continuation.
    bool NonSynchronizing(std::size_t size) const;
    // The name as a quoted string, or as a literal where a quoted UTF-8 string cannot carry it.
    // Throws std::invalid_argument for a name that is not valid UTF-8 or that no form can carry.
    CommandParts MailboxArgument(std::string_view utf8Name) const;
    CommandParts MailboxCommand(const std::string& verb, std::string_view mailbox) const;
    // The name of a mailbox as the server sent it, in UTF-8; nullopt when it is no name in the
    // form in use.
    std::optional<std::string> ReadMailboxName(std::string_view wire) const;
    // Where Append tells each final result as it comes (see Append), and the index there of each
    // message sent here (none: the same index).
    struct Receipts {
        std::vector<std::optional<AppendResult>>* received = nullptr;
        std::vector<std::size_t> positions;
    };

    // One APPEND command per message.
    std::vector<AppendResult> AppendEach(std::span<const AppendMessage> messages,
                                         const std::vector<CommandParts>& mailboxes, const AppendLimits& limits,
                                         Receipts receipts);
    // One APPEND command (MULTIAPPEND) for each run of messages to the same mailbox, within limits;
    // refusedTogether gets the messages of refused commands that carried more than one.
    std::vector<AppendResult> AppendGroups(std::span<const AppendMessage> messages,
                                           const std::vector<CommandParts>& mailboxes, const AppendLimits& limits,
                                           Receipts receipts, std::vector<std::size_t>& refusedTogether);
    // Books results until a command of that many messages and bytes fits within limits.
    void AwaitRoom(Pending& pending, std::size_t messages, std::size_t bytes, const AppendLimits& limits);
    void AwaitAll(Pending& pending);
    void Book(Pending& pending, const std::string& tag, std::size_t first, std::size_t count, std::size_t bytes);
    void SendGroup(std::span<const AppendMessage> group, const std::string& mailbox, std::size_t first,
                   std::size_t bytes, Pending& pending);
    void SendAppend(const AppendMessage& message, const CommandParts& mailbox, std::size_t index, std::string literal,
                    Pending& pending);
    bool TakeAppendResponse(Pending& pending);
    bool BookAppendResponse(const Response& response, Pending& pending);
    void DrainAppendResponses(Pending& pending);
    std::string NextTag();
    void Send(std::string_view bytes);
    void ReadMore();
    Response ReadResponse();
    // The parser's next response; gives the connection up when it is past the parser's bounds.
    std::optional<Response> NextResponse();
    [[noreturn]] void GiveUp(const std::string& what);
    void Keep(Untagged* untagged, Response response);
    void Observe(const Response& response);
    // Sends a command and waits for its tagged result; throws CommandError, naming label (the
    // command's first word when empty), unless it is OK. Untagged responses go to untagged.
    Response RunCommand(const std::string& command, Untagged* untagged = nullptr, std::string label = {});
    Response RunParts(CommandParts parts, Untagged* untagged = nullptr);
    void AwaitContinuation(const std::string& tag, Untagged* untagged, const std::string& label);
    Response AwaitTagged(const std::string& tag, Untagged* untagged, const std::string& label);
    // The command's tagged answer, OK or not.
    Response AwaitAnswer(const std::string& tag, Untagged* untagged);
    // Sends the commands in one write, so that none waits for the acknowledgement of the one
    // before, and reads their answers in order, OK or not; before(i) runs before the i-th answer is
    // read, given the answers so far. A command that waits for a continuation is sent alone after
    // the answers before it.
    std::vector<Response> RunTogether(std::vector<CommandParts> commands, std::vector<Untagged*> untagged,
                                      const std::function<void(const std::vector<Response>&)>& before = {});
    void TakeBackSubscription(std::string_view name);
    static std::string HeadersCommand(std::uint32_t firstUid);
    static std::vector<FetchedHeader> HeadersOf(const Untagged& untagged, std::uint32_t firstUid);
    static MailboxStatus StatusOf(const std::string& command, const Response& tagged, const Untagged& untagged);
    void CheckTagged(const Response& response, const std::string& tag, const std::string& label) const;
    MailboxStatus OpenMailbox(const std::string& command, std::string_view mailbox);

    std::unique_ptr<Transport> m_transport;
    ResponseParser m_parser;
    std::set<std::string> m_capabilities;
    std::uint64_t m_capabilityAnnouncements = 0;  // how many times the server has said what it offers
    std::string m_host;
    std::uint16_t m_port = 0;
    std::string m_server;  // host:port, for error texts
    std::uint64_t m_nextTag = 1;
    bool m_encrypted = false;
    bool m_utf8Names = false;
    std::string m_givenUp;  // why the connection was given up
    SessionState m_state = SessionState::NotAuthenticated;
    bool m_preauthenticated = false;  // the greeting was PREAUTH: logged in as the server chose
    std::string m_selected;           // UTF-8, while a mailbox is selected
    std::string m_bye;                // the server's text when it ended the session unasked
};

// The bytes as APPEND sends them: every bare LF as CRLF.
std::string WithCrlf(std::string_view bytes);

}  // namespace vellumir::component::imap
