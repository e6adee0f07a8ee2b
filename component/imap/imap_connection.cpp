/*
 * Drives one IMAP session over a Transport. Commands go out through Send, and bytes come back
 * through ReadMore into m_parser; ReadResponse hands each parsed Response to Observe, which tracks
 * capabilities and a server BYE before callers see it. RunCommand, RunParts and RunTogether tag
 * commands, send them and wait for their tagged answers. Along the way they collect the untagged
 * responses a caller named in an Untagged, up to a bound. Require checks m_state before a command,
 * and LOGIN, SELECT/EXAMINE, CLOSE and LOGOUT update it; Append pipelines APPEND commands under
 * in-flight limits, booking each tag in a Pending. Once GiveUp drops the transport, every later
 * call throws ResponseTooLarge.
 */
#include "component/imap/imap_connection.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>
#include <unordered_map>
#include <utility>

#include "component/imap/modified_utf7.h"
#include "component/imap/oauth_messages.h"
#include "platform/utf8.h"

namespace vellumir::component::imap {

namespace {

// Literals up to this size may be non-synchronizing under LITERAL-.
constexpr std::size_t kLiteralMinusLargest = 4096;

// The most mailboxes one LIST gives.
constexpr std::size_t kMostMailboxes = 100000;

// ASCII-only upper-casing that ignores the locale. Capability names and flags are compared through
// it, so "auth=plain" matches "AUTH=PLAIN".
std::string Upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return out;
}

// Appends text to out as a quoted string; false when it holds what a quoted string cannot (CR, LF,
// NUL, and 8-bit bytes unless UTF-8 was enabled): such a string must go as a literal. out may be a
// WipedText, which holds at most twice the text's size and two bytes more.
template <typename Text>
bool AppendQuoted(Text& out, std::string_view text, bool utf8 = false)
{
    // The opening quote is written before any byte is checked, so on false out holds a partial
    // string; Quoted drops it and LoginWithLogin throws.
    out += '"';
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\0' || (!utf8 && static_cast<unsigned char>(c) >= 0x80)) {
            return false;
        }
        // Quote and backslash are escaped, so a"b becomes "a\"b".
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return true;
}

std::optional<std::string> Quoted(std::string_view text, bool utf8 = false)
{
    std::string out;
    if (!AppendQuoted(out, text, utf8)) {
        return std::nullopt;
    }
    return out;
}

std::string QuotedMailbox(std::string_view utf8Name)
{
    // Without UTF8=ACCEPT the name is sent in EncodeMailboxName's encoding. The unchecked *Quoted
    // below relies on that encoding holding only bytes a quoted string can carry.
    const std::optional<std::string> wire = EncodeMailboxName(utf8Name);
    if (!wire) {
        throw std::invalid_argument("the mailbox name is not valid UTF-8: " + std::string(utf8Name));
    }
    return *Quoted(*wire);
}

// A flag as an atom: printable ASCII without the atom specials; only a system flag starts with '\'.
bool IsFlagAtom(std::string_view flag)
{
    // A leading backslash is allowed once: "\Seen" checks "Seen", while a lone "\" leaves an empty
    // body and is refused, as is "a]b" for its special.
    const std::string_view body = !flag.empty() && flag.front() == '\\' ? flag.substr(1) : flag;
    return !body.empty() && std::all_of(body.begin(), body.end(), [](char c) {
        return c > 0x20 && c < 0x7f && std::string_view("(){%*\"\\]").find(c) == std::string_view::npos;
    });
}

std::string InternalDate(std::int64_t seconds)
{
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Formats the APPEND date-time in UTC, with its quotes: 0 gives "01-Jan-1970 00:00:00 +0000".
    // gmtime_r failing means the seconds have no broken-down time.
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (gmtime_r(&time, &utc) == nullptr) {
        throw std::invalid_argument("an internal date out of range: " + std::to_string(seconds));
    }
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "\"%02d-%s-%04d %02d:%02d:%02d +0000\"", utc.tm_mday, kMonths[utc.tm_mon],
                  utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return buffer;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // Case-insensitive byte comparison; texts of different sizes never match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Whether two UTF-8 names name the same mailbox: INBOX in any letter case is one.
bool SameMailbox(std::string_view a, std::string_view b)
{
    // Only INBOX ignores case: "inbox" and "INBOX" are one mailbox, while "Sent" and "sent" are
    // two.
    return a == b || (EqualsNoCase(a, "INBOX") && EqualsNoCase(b, "INBOX"));
}

// The items after an untagged response's name, for a reader that acts on them: one that breaks
// the grammar cannot be read.
const std::vector<Value>& DataOf(const Response& response)
{
    // The parser records a grammar break in malformed instead of failing. Readers that use data
    // call this, so such a response throws ResponseError rather than being read as if it were
    // complete.
    if (!response.malformed.empty()) {
        throw ResponseError(response.malformed);
    }
    return response.data;
}

using FetchItems = std::vector<Value>;

// The items of a FETCH response, as name, value, name, value; none for another response.
FetchItems ReadFetchItems(const Response& response)
{
    if (response.name != "FETCH") {
        return {};
    }
    const std::vector<Value>& data = DataOf(response);
    // The FETCH data is one parenthesized list; anything else gives no items, and lookups then
    // find nothing.
    if (data.empty() || data[0].kind != Value::Kind::List) {
        return {};
    }
    return data[0].items;
}

const Value* FindItem(const FetchItems& items, std::string_view name)
{
    // Items are walked as name/value pairs, and a trailing name without a value never matches. For
    // (UID 7 RFC822.SIZE 120), "rfc822.size" finds 120.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        if (items[i].kind == Value::Kind::Atom && EqualsNoCase(items[i].text, name)) {
            return &items[i + 1];
        }
    }
    return nullptr;
}

std::optional<std::uint32_t> Number(const Value& value)
{
    std::uint32_t number = 0;
    if (value.kind != Value::Kind::Atom) {
        return std::nullopt;
    }
    const char* end = value.text.data() + value.text.size();
    const auto [last, error] = std::from_chars(value.text.data(), end, number);
    // Only an atom made entirely of digits that fits in 32 bits counts: "12a", an empty text and
    // "4294967296" all give nullopt.
    if (error != std::errc() || last != end) {
        return std::nullopt;
    }
    return number;
}

std::optional<std::uint32_t> NumberItem(const FetchItems& items, std::string_view name)
{
    const Value* value = FindItem(items, name);
    return value == nullptr ? std::nullopt : Number(*value);
}

// An nstring item: NIL, where the server cannot give it, is as if it were missing.
const Value* StringItem(const FetchItems& items, std::string_view name)
{
    const Value* value = FindItem(items, name);
    // A NIL or atom value counts as missing, so headers and bodies are taken only from String
    // values.
    return value == nullptr || value->kind != Value::Kind::String ? nullptr : value;
}

}  // namespace

// The protocol's literals carry lines ended by CRLF.
std::string WithCrlf(std::string_view bytes)
{
    // A bare LF gets a CR before it and an existing CRLF is kept: "a\nb\r\n" becomes "a\r\nb\r\n".
    // A lone CR is left alone.
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 32);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
            out += '\r';
        }
        out += bytes[i];
    }
    return out;
}

namespace {

// The size of the bytes as a literal carries them, without making the literal.
std::size_t CrlfSize(std::string_view bytes)
{
    // Counts the CRs that WithCrlf would add, so AppendGroups can size groups against
    // maxBytesInFlight without building the literals; "a\nb" gives 4.
    std::size_t size = bytes.size();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
            ++size;
        }
    }
    return size;
}

std::optional<std::uint32_t> UidNumber(std::string_view text)
{
    std::uint32_t number = 0;
    const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Zero is refused because it is no UID; signs, blanks and trailing text are refused by
    // from_chars or by the end check.
    if (text.empty() || error != std::errc() || last != text.data() + text.size() || number == 0) {
        return std::nullopt;
    }
    return number;
}

// The UIDs of an APPENDUID answer's set ("10:12,15"), in the order of the command's messages, when
// it names exactly count of them; otherwise none, since they cannot be told apart.
std::vector<std::uint32_t> UidsOfSet(std::string_view set, std::size_t count)
{
    std::vector<std::uint32_t> uids;
    while (!set.empty()) {
        // Each comma-separated item is one UID or a range in either order. "10:12,15" with count 4
        // gives 10, 11, 12, 15, and "12:10" expands to 10 through 12.
        const std::string_view item = set.substr(0, set.find(','));
        // Removes the item and its comma, or only the item at the end. An empty item, as in
        // "10,,11", then fails UidNumber.
        set.remove_prefix(std::min(set.size(), item.size() + 1));
        const std::size_t colon = item.find(':');
        const std::optional<std::uint32_t> first = UidNumber(item.substr(0, colon));
        const std::optional<std::uint32_t> last =
            colon == std::string_view::npos ? first : UidNumber(item.substr(colon + 1));
        if (!first || !last) {
            return {};
        }
        const std::uint32_t low = std::min(*first, *last);
        const std::uint32_t span = std::max(*first, *last) - low;
        // Rejects a range larger than the UIDs still to be named before expanding it. So
        // "1:4294967295" never fills memory, and uids.size() never passes count, which keeps the
        // subtraction from wrapping.
        if (span >= count - uids.size()) {
            return {};
        }
        for (std::uint32_t k = 0; k <= span; ++k) {
            uids.push_back(low + k);
        }
    }
    // A set naming fewer UIDs than messages also gives none, since a partial list cannot be
    // matched to messages.
    return uids.size() == count ? uids : std::vector<std::uint32_t>{};
}

// " (flags) date" of one message of an APPEND command, each part only when it has one.
std::string AppendAttributes(const AppendMessage& message)
{
    // For flags \Seen and $A with date 0 this gives ' (\Seen $A) "01-Jan-1970 00:00:00 +0000"'. No
    // flags and no date give an empty string.
    std::string attributes;
    if (!message.flags.empty()) {
        attributes += " (";
        for (std::size_t f = 0; f < message.flags.size(); ++f) {
            attributes += (f == 0 ? "" : " ") + message.flags[f];
        }
        attributes += ")";
    }
    if (message.internalDate) {
        attributes += " " + InternalDate(*message.internalDate);
    }
    return attributes;
}

std::optional<char> Delimiter(const Value& value)
{
    // A delimiter must be a one-character string; NIL and anything longer give none.
    if (value.kind == Value::Kind::String && value.text.size() == 1) {
        return value.text[0];
    }
    return std::nullopt;
}

std::optional<std::string> NameFromWire(std::string_view wire, bool utf8)
{
    if (!utf8) {
        return DecodeMailboxName(wire);
    }
    // With UTF-8 names enabled, the wire bytes already are the name, and Utf8ToUtf16 serves only
    // to reject invalid UTF-8.
    if (!Utf8ToUtf16(wire)) {
        return std::nullopt;
    }
    return std::string(wire);
}

std::vector<Namespace> ReadNamespaces(const Value& value, bool utf8)
{
    std::vector<Namespace> out;
    for (const Value& item : value.items) {
        // "(" string SP (DQUOTE QUOTED-CHAR DQUOTE / nil) [extensions] ")"
        if (item.kind != Value::Kind::List || item.items.size() < 2 || item.items[0].kind != Value::Kind::String ||
            (item.items[1].kind != Value::Kind::Nil && !Delimiter(item.items[1]))) {
            // Each entry needs a string prefix and a one-character or NIL delimiter. Anything else
            // makes the whole response unreadable rather than skipping that entry.
            throw ResponseError("a malformed NAMESPACE response");
        }
        const std::optional<std::string> prefix = NameFromWire(item.items[0].text, utf8);
        // A prefix that does not decode is kept as its wire bytes rather than dropped.
        out.push_back({prefix.value_or(item.items[0].text), Delimiter(item.items[1])});
    }
    return out;
}

PermanentFlags ReadPermanentFlags(const Value& list)
{
    PermanentFlags permanent;
    for (const Value& flag : list.items) {
        // "\*" means clients may create new keywords. Every other item is kept as given, letter
        // case included.
        if (flag.text == "\\*") {
            permanent.newKeywords = true;
        } else {
            permanent.flags.push_back(flag.text);
        }
    }
    return permanent;
}

// What a server's error challenge says of the token it refused.
std::string TokenRefusal(std::string_view challenge)
{
    try {
        // A challenge that cannot be read still yields a message, with the parse error folded in,
        // so the refusal is reported either way.
        return "the token was refused: " + DescribeOAuthError(ReadOAuthError(challenge));
    } catch (const std::invalid_argument& failure) {
        return "the token was refused; the server's error challenge " + std::string(failure.what());
    }
}

// The bytes in base64, which carries them as well as they are: wiped too.
WipedText Base64(std::string_view bytes)
{
    // EVP_EncodeBlock writes four characters per three bytes, padded, plus a NUL. For 5 bytes the
    // buffer is 4*((5+2)/3)+1 = 9 and the call returns 8; Resize then drops the NUL.
    WipedText out(4 * ((bytes.size() + 2) / 3) + 1);
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.Data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.Resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace

// The state of one Append call: which tag carries which messages, and what is still in flight.
struct ImapConnection::Pending {
    // One tagged APPEND: which results its answer settles, and how many bytes it booked, which are
    // released when the answer comes.
    struct Command {
        std::size_t first = 0;  // index of its first message; the others follow it
        std::size_t count = 0;
        std::size_t bytes = 0;
    };
    std::vector<AppendResult> results;
    // Maps each tag to its command; a tagged response whose tag is not here counts as a broken
    // connection.
    std::unordered_map<std::string, Command> commandOfTag;
    std::size_t messagesInFlight = 0;
    std::size_t bytesInFlight = 0;
    std::vector<std::size_t> refusedTogether;  // the messages of refused commands of several
    // Where settled results are also written as they arrive, and how indexes map into that list on
    // a retry.
    Receipts receipts;
};

// The message reads, for instance, "SELECT failed: NO [NONEXISTENT] no such mailbox"; the response
// is kept for callers such as RunTogether.
CommandError::CommandError(const std::string& command, Response response)
    : std::runtime_error(command + " failed: " + response.name +
                         (response.code.empty() ? "" : " [" + response.code + "]") + " " + response.text),
      m_command(command),
      m_response(std::move(response))
{
}

std::string_view StateName(SessionState state)
{
    switch (state) {
    case SessionState::NotAuthenticated:
        return "not authenticated";
    case SessionState::Authenticated:
        return "authenticated";
    case SessionState::SelectedReadWrite:
        return "selected read-write";
    case SessionState::SelectedReadOnly:
        return "selected read-only";
    case SessionState::LoggedOut:
        return "logged out";
    }
    // Reached only for a value outside the enumeration.
    return "unknown";
}

bool PermanentFlags::Allows(std::string_view flag) const
{
    // A keyword (no leading backslash) is allowed by "\*" alone. A system flag, or a keyword
    // without "\*", must be listed, compared in ASCII upper case.
    const bool keyword = !flag.starts_with('\\');
    return (keyword && newKeywords) ||
           std::any_of(flags.begin(), flags.end(), [&](const std::string& f) { return Upper(f) == Upper(flag); });
}

bool MailboxEntry::HasFlag(std::string_view flag) const
{
    return std::any_of(flags.begin(), flags.end(), [&](const std::string& f) { return Upper(f) == Upper(flag); });
}

ImapConnection::ImapConnection(const ServerSettings& settings)
    : m_host(settings.host), m_port(settings.port), m_server(settings.host + ":" + std::to_string(settings.port))
{
    // Implicit TLS starts before the greeting is read; STARTTLS is a command, so it can only
    // follow the greeting.
    m_transport = std::make_unique<Transport>(settings, m_server);
    if (settings.tls == TlsMode::Implicit) {
        m_transport->StartTls(settings);
    }
    ReadGreeting();
    if (settings.tls == TlsMode::StartTls) {
        StartTls(settings);
    }
    // Taken from the transport itself, after any handshake.
    m_encrypted = m_transport->Encrypted();
    // The greeting may already have announced capabilities in a CAPABILITY code, which Observe
    // stored; CAPABILITY is sent only otherwise.
    if (m_capabilities.empty()) {
        RefreshCapabilities();
    }
}

ImapConnection::~ImapConnection() = default;

void ImapConnection::Require(std::string_view command, std::initializer_list<SessionState> allowed,
                             std::string_view need) const
{
    // A null transport means GiveUp ran, and every later call repeats its reason.
    if (!m_transport) {
        throw ResponseTooLarge(m_givenUp);
    }
    if (std::find(allowed.begin(), allowed.end(), m_state) != allowed.end()) {
        return;
    }
    // Not the caller's fault: the server ended the session, and the connection cannot go on.
    if (m_state == SessionState::LoggedOut && !m_bye.empty()) {
        throw ConnectionError("the server " + m_server + " ended the session: " + m_bye);
    }
    // For example, "SELECT needs a login; the session is not authenticated".
    throw StateError(std::string(command) + " needs " + std::string(need) + "; the session is " +
                     std::string(StateName(m_state)));
}

void ImapConnection::RequireLogin(std::string_view command) const
{
    Require(command, {SessionState::Authenticated, SessionState::SelectedReadWrite, SessionState::SelectedReadOnly},
            "a login");
}

void ImapConnection::RequireSelected(std::string_view command) const
{
    Require(command, {SessionState::SelectedReadWrite, SessionState::SelectedReadOnly}, "a selected mailbox");
}

bool ImapConnection::HoldsReadOnly(std::string_view mailbox) const
{
    // Compared with SameMailbox, so an INBOX held read-only also blocks an APPEND to "inbox".
    return m_state == SessionState::SelectedReadOnly && SameMailbox(mailbox, m_selected);
}

// Every message is checked before any is sent, so this refusal leaves nothing sent.
void ImapConnection::RequireWritable(std::span<const AppendMessage> messages) const
{
    for (const AppendMessage& message : messages) {
        if (HoldsReadOnly(message.mailbox)) {
            throw StateError("APPEND into \"" + message.mailbox +
                             "\" needs a mailbox not held read-only; the session is " +
                             std::string(StateName(m_state)));
        }
    }
}

void ImapConnection::NoteSelected(std::string_view mailbox, bool readOnly)
{
    m_state = readOnly ? SessionState::SelectedReadOnly : SessionState::SelectedReadWrite;
    m_selected = mailbox;
}

void ImapConnection::NoteClosed()
{
    m_state = SessionState::Authenticated;
    m_selected.clear();
}

void ImapConnection::ReadGreeting()
{
    const Response greeting = ReadResponse();
    // Only an untagged OK or PREAUTH admits the session; a BYE or anything else ends construction
    // with ConnectionError.
    if (greeting.kind != ResponseKind::Untagged || (greeting.name != "OK" && greeting.name != "PREAUTH")) {
        throw ConnectionError("the server " + m_server + " refused the connection: " + greeting.name + " " +
                              greeting.text);
    }
    if (greeting.name == "PREAUTH") {
        m_state = SessionState::Authenticated;
        // Remembered so that Login can tell a login the server chose from one made on this
        // connection.
        m_preauthenticated = true;
    }
}

void ImapConnection::StartTls(const ServerSettings& settings)
{
    // Capabilities come from the greeting if it had them; otherwise they are asked for, still in
    // plaintext.
    if (m_capabilities.empty()) {
        RefreshCapabilities();
    }
    if (!HasCapability("STARTTLS")) {
        throw ConnectionError("the server " + m_server +
                              " does not offer STARTTLS; a plaintext connection needs the setting tls=none");
    }
    RunCommand("STARTTLS");
    // Whatever came before the handshake was not protected by it; a server sends nothing there.
    if (m_parser.HasPendingBytes()) {
        // Checked before the handshake, because the parser would otherwise treat bytes that
        // arrived in plaintext as if they had come over TLS.
        throw ConnectionError("the server " + m_server + " sent data after accepting STARTTLS");
    }
    m_transport->StartTls(settings);
    // Capabilities from before TLS may have been forged; they count no longer.
    RefreshCapabilities();
}

void ImapConnection::RefreshCapabilities()
{
    // Cleared first, so a server that answers without any CAPABILITY response leaves the set empty
    // rather than stale.
    m_capabilities.clear();
    RunCommand("CAPABILITY");
}

bool ImapConnection::HasCapability(std::string_view capability) const
{
    // Stored names are upper case (see Observe), so the query is upper-cased too.
    return m_capabilities.count(Upper(capability)) > 0;
}

void ImapConnection::Login(const std::string& user, std::string_view secret, AuthMechanism mechanism)
{
    if (m_preauthenticated && m_state == SessionState::Authenticated) {
        // Not the caller's fault: the server chose the account, which may not be the one named.
        throw ConnectionError("the server " + m_server + " logged the connection in by itself (PREAUTH), as an " +
                              "account of its choosing; it cannot log in as " + user);
    }
    // Comes after the PREAUTH check, so a preauthenticated session gets that specific message
    // rather than the state error.
    Require("LOGIN", {SessionState::NotAuthenticated}, "a session not logged in yet");
    // Observe counts every CAPABILITY announcement. When the login's answer carried one, the extra
    // CAPABILITY round trip below is skipped.
    const std::uint64_t announcedBefore = m_capabilityAnnouncements;
    Authenticate(user, secret, mechanism);
    m_state = SessionState::Authenticated;
    // A server may offer more once logged in; what it offered before counts only until it says.
    if (m_capabilityAnnouncements == announcedBefore) {
        RefreshCapabilities();
    }
    // Runs after the capability refresh, because UTF8=ACCEPT may appear only once the session is
    // logged in.
    EnableUtf8Names();
}

void ImapConnection::Authenticate(const std::string& user, std::string_view secret, AuthMechanism mechanism)
{
    // LOGIN counts as offered unless the server announces LOGINDISABLED, and Auto prefers
    // AUTHENTICATE PLAIN when both are there.
    const bool plain = HasCapability("AUTH=PLAIN");
    const bool login = !HasCapability("LOGINDISABLED");
    switch (mechanism) {
    case AuthMechanism::Auto:
        if (!plain && !login) {
            RefuseMechanism("offers neither AUTHENTICATE PLAIN nor LOGIN");
        }
        return plain ? LoginWithPlain(user, secret) : LoginWithLogin(user, secret);
    case AuthMechanism::Plain:
        if (!plain) {
            RefuseMechanism("does not offer AUTHENTICATE PLAIN");
        }
        return LoginWithPlain(user, secret);
    case AuthMechanism::Login:
        if (!login) {
            RefuseMechanism("does not offer LOGIN (it announces LOGINDISABLED)");
        }
        return LoginWithLogin(user, secret);
    case AuthMechanism::OAuth2:
        // When both are offered, LoginWithToken chooses OAUTHBEARER over XOAUTH2.
        if (!HasCapability("AUTH=OAUTHBEARER") && !HasCapability("AUTH=XOAUTH2")) {
            RefuseMechanism("offers neither AUTHENTICATE OAUTHBEARER nor AUTHENTICATE XOAUTH2");
        }
        return LoginWithToken(user, secret);
    }
}

std::string ImapConnection::OfferedLogins() const
{
    // Lists LOGIN and then each AUTH= capability, for example "LOGIN, AUTHENTICATE PLAIN,
    // AUTHENTICATE XOAUTH2", or "no way to log in" when there is none.
    std::string offered = HasCapability("LOGINDISABLED") ? "" : "LOGIN";
    for (const std::string& capability : m_capabilities) {
        if (capability.starts_with("AUTH=")) {
            offered += (offered.empty() ? "AUTHENTICATE " : ", AUTHENTICATE ") + capability.substr(5);
        }
    }
    return offered.empty() ? "no way to log in" : offered;
}

void ImapConnection::RefuseMechanism(const std::string& missing) const
{
    throw MechanismNotOffered("the server " + m_server + " " + missing + "; it offers " + OfferedLogins());
}

void ImapConnection::LoginWithLogin(const std::string& user, std::string_view password)
{
    const std::string tag = NextTag();
    const std::string_view verb = " LOGIN ";
    // Capacity for the worst case: quoting can double every byte of user and password, plus four
    // quotes, the space and CRLF. The password is written only into this wiped buffer.
    WipedText line(tag.size() + verb.size() + 2 * (user.size() + password.size()) + 4 + 1 + 2);
    line += tag;
    line += verb;
    const bool quotedUser = AppendQuoted(line, user);
    line += ' ';
    // A user that fails to quote still leaves partial text in line, but the throw comes before
    // anything is sent.
    if (!quotedUser || !AppendQuoted(line, password)) {
        throw std::invalid_argument("the user name or password holds characters that LOGIN cannot carry");
    }
    line += "\r\n";
    RunSecretCommand(tag, line, "LOGIN");
}

void ImapConnection::LoginWithPlain(const std::string& user, std::string_view password)
{
    WipedText credentials(user.size() + password.size() + 2);
    // PLAIN's message is an empty authorization identity, NUL, the user, NUL and the password.
    credentials += '\0';
    credentials += user;
    credentials += '\0';
    credentials += password;
    RunSasl("PLAIN", credentials, std::nullopt);
}

void ImapConnection::LoginWithToken(const std::string& user, std::string_view token)
{
    // RFC 7628 asks an answer of "\x01" to the error challenge, XOAUTH2 an empty line.
    if (HasCapability("AUTH=OAUTHBEARER")) {
        // The host and port are passed along, since the OAUTHBEARER response carries them.
        RunSasl("OAUTHBEARER", OAuthBearerResponse(user, m_host, m_port, token), "AQ==");
    } else {
        RunSasl("XOAUTH2", XOAuth2Response(user, token), "");
    }
}

void ImapConnection::RunSasl(std::string_view mechanism, const WipedText& initial,
                             std::optional<std::string_view> errorReply)
{
    // The initial response is encoded once, into wiped memory. It goes on the command line when
    // SASL-IR is offered, or otherwise after the server's first continuation.
    const WipedText encoded = Base64(initial.View());
    const std::string tag = NextTag();
    const std::string command = tag + " AUTHENTICATE " + std::string(mechanism);
    const std::string label = "AUTHENTICATE " + std::string(mechanism);
    WipedText line(command.size() + 1 + encoded.View().size() + 2);
    if (HasCapability("SASL-IR")) {
        line += command;
        line += ' ';
    } else {
        Send(command + "\r\n");
        // Waits for the continuation that asks for the initial response. A tagged answer arriving
        // first ends the exchange and throws unless it is OK; untagged responses in between only
        // pass through Observe.
        for (Response response = ReadResponse(); response.kind != ResponseKind::Continuation;
             response = ReadResponse()) {
            if (response.kind == ResponseKind::Tagged) {
                CheckTagged(response, tag, label);
                return;
            }
        }
    }
    line += encoded.View();
    line += "\r\n";
    Send(line.View());
    // At most one challenge is tolerated. It is read as the server's error description and
    // answered with errorReply so the server can send its tagged NO, which then carries the
    // description.
    std::optional<std::string> refusal;
    for (;;) {
        Response response = ReadResponse();
        if (response.kind == ResponseKind::Tagged) {
            if (refusal && response.name != "OK") {
                response.text += " (" + *refusal + ")";
            }
            CheckTagged(response, tag, label);
            return;
        }
        if (response.kind == ResponseKind::Continuation) {
            if (!errorReply || refusal) {
                // This covers a second challenge, or any challenge for PLAIN, whose errorReply is
                // nullopt.
                throw ConnectionError("the server " + m_server + " sent a challenge " + label + " does not answer");
            }
            refusal = TokenRefusal(response.text);
            Send(std::string(*errorReply) + "\r\n");
        }
    }
}

void ImapConnection::RunSecretCommand(const std::string& tag, const WipedText& line, const std::string& label)
{
    // Only a view of the wiped line is sent, whereas RunCommand would build the line as a
    // std::string.
    Send(line.View());
    AwaitTagged(tag, nullptr, label);
}

void ImapConnection::EnableUtf8Names()
{
    if (!HasCapability("UTF8=ACCEPT")) {
        return;
    }
    // Only ENABLED responses are kept from the ENABLE exchange.
    Untagged untagged{{"ENABLED"}};
    try {
        RunCommand("ENABLE UTF8=ACCEPT", &untagged);
    } catch (const CommandError&) {
        // Declined: the server goes on reading names in modified UTF-7, as without the capability.
        return;
    }
    for (const Response& response : untagged.kept) {
        if (response.name == "ENABLED") {
            const std::vector<Value>& enabled = DataOf(response);
            // m_utf8Names turns on only when ENABLED actually lists UTF8=ACCEPT. From then on,
            // MailboxArgument sends names as UTF-8 and ReadMailboxName stops decoding them.
            m_utf8Names |= std::any_of(enabled.begin(), enabled.end(),
                                       [](const Value& extension) { return Upper(extension.text) == "UTF8=ACCEPT"; });
        }
    }
}

bool ImapConnection::NonSynchronizing(std::size_t size) const
{
    // LITERAL+ allows any size, and LITERAL- only up to 4096 bytes. So a 5000-byte literal under
    // LITERAL- alone must wait for a continuation.
    return HasCapability("LITERAL+") || (HasCapability("LITERAL-") && size <= kLiteralMinusLargest);
}

// A result of more than one part means the server must answer with a continuation before each
// later part; RunParts and SendAppend wait for it.
ImapConnection::CommandParts ImapConnection::MailboxArgument(std::string_view utf8Name) const
{
    if (!m_utf8Names) {
        return {QuotedMailbox(utf8Name)};
    }
    if (!Utf8ToUtf16(utf8Name)) {
        throw std::invalid_argument("the mailbox name is not valid UTF-8: " + std::string(utf8Name));
    }
    // A valid UTF-8 name goes quoted unless it holds CR, LF or NUL. CR or LF force a literal
    // ("a\rb" gives "{3}\r\n" and then the name), and NUL is refused below.
    if (std::optional<std::string> quoted = Quoted(utf8Name, true)) {
        return {std::move(*quoted)};
    }
    if (utf8Name.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("a mailbox name with a NUL character");
    }
    const std::string announced = "{" + std::to_string(utf8Name.size());
    if (NonSynchronizing(utf8Name.size())) {
        // Non-synchronizing: the announcement and the name form one part, which is sent without
        // waiting.
        return {announced + "+}\r\n" + std::string(utf8Name)};
    }
    return {announced + "}\r\n", std::string(utf8Name)};
}

ImapConnection::CommandParts ImapConnection::MailboxCommand(const std::string& verb, std::string_view mailbox) const
{
    CommandParts parts = MailboxArgument(mailbox);
    // The verb joins the first part, so CREATE with a literal name becomes "CREATE {3}\r\n"
    // followed by the name as the next part.
    parts.front().insert(0, verb + " ");
    return parts;
}

std::optional<std::string> ImapConnection::ReadMailboxName(std::string_view wire) const
{
    return NameFromWire(wire, m_utf8Names);
}

Namespaces ImapConnection::ListNamespaces()
{
    RequireLogin("NAMESPACE");
    Untagged untagged{{"NAMESPACE"}};
    RunCommand("NAMESPACE", &untagged);
    Namespaces namespaces;
    for (const Response& response : untagged.kept) {
        // Only a NAMESPACE response with exactly three items (personal, other users', shared) is
        // read, and a later one replaces an earlier one.
        if (response.name == "NAMESPACE" && DataOf(response).size() == 3) {
            namespaces.personal = ReadNamespaces(response.data[0], m_utf8Names);
            namespaces.otherUsers = ReadNamespaces(response.data[1], m_utf8Names);
            namespaces.shared = ReadNamespaces(response.data[2], m_utf8Names);
        }
    }
    return namespaces;
}

std::vector<MailboxEntry> ImapConnection::ListMailboxes()
{
    RequireLogin("LIST");
    // Bounded at kMostMailboxes LIST responses; one more gives up the connection.
    Untagged untagged{{"LIST"}, kMostMailboxes};
    // An empty reference with "*" lists every mailbox at every level.
    RunCommand("LIST \"\" \"*\"", &untagged);
    std::vector<MailboxEntry> entries;
    for (const Response& response : untagged.kept) {
        // The name is an astring: a name of letters only, NIL among them, may come as an atom; data
        // after it are extension data (RFC 5258).
        if (response.name != "LIST" || DataOf(response).size() < 3 || response.data[0].kind != Value::Kind::List ||
            response.data[2].kind == Value::Kind::List) {
            // Entries without a flag list, or with a list where the name belongs, are skipped
            // rather than failing the whole listing.
            continue;
        }
        MailboxEntry entry;
        for (const Value& flag : response.data[0].items) {
            entry.flags.push_back(flag.text);
        }
        entry.delimiter = Delimiter(response.data[1]);
        entry.wireName = response.data[2].text;
        const std::optional<std::string> name = ReadMailboxName(entry.wireName);
        // A wire name that does not decode is kept as the name, and nameDecoded false marks it.
        entry.nameDecoded = name.has_value();
        entry.name = name.value_or(entry.wireName);
        entries.push_back(std::move(entry));
    }
    return entries;
}

CreatedMailbox ImapConnection::CreateMailbox(std::string_view name, bool select)
{
    RequireLogin("CREATE");
    // CREATE, SUBSCRIBE and, when asked, SELECT go out together. RunTogether returns each answer,
    // refusals included, so each is judged here.
    std::vector<CommandParts> commands{MailboxCommand("CREATE", name), MailboxCommand("SUBSCRIBE", name)};
    Untagged opening{{"EXISTS", "OK"}};
    // No untagged responses are collected for CREATE and SUBSCRIBE.
    std::vector<Untagged*> untagged{nullptr, nullptr};
    if (select) {
        commands.push_back(MailboxCommand("SELECT", name));
        untagged.push_back(&opening);
    }
    const std::vector<Response> answers = RunTogether(std::move(commands), std::move(untagged));
    const Response& create = answers[0];
    const Response& subscribe = answers[1];
    CreatedMailbox created;
    // The selection is noted before CREATE is judged, so m_state matches the server's even when
    // CREATE then throws.
    if (select && answers[2].name == "OK") {
        created.selected = StatusOf("SELECT", answers[2], opening);
        NoteSelected(name, created.selected->readOnly);
    } else if (select) {
        NoteClosed();
    }
    created.created = create.name == "OK";
    // An ALREADYEXISTS refusal still counts as having the mailbox, with created false. Any other
    // refusal undoes a subscription that succeeded, then throws.
    if (!created.created && create.code != "ALREADYEXISTS") {
        if (subscribe.name == "OK") {
            TakeBackSubscription(name);
        }
        throw CommandError("CREATE", create);
    }
    if (subscribe.name != "OK") {
        throw CommandError("SUBSCRIBE", subscribe);
    }
    return created;
}

void ImapConnection::TakeBackSubscription(std::string_view name)
{
    try {
        // Goes through RunParts because a UTF-8 name may need a synchronizing literal.
        RunParts(MailboxCommand("UNSUBSCRIBE", name));
    } catch (const CommandError&) {
        // The CREATE's refusal is what the caller reports; a name subscribed to that names no
        // mailbox is kept by servers anyway and harms nothing.
    }
}

MailboxStatus ImapConnection::Examine(std::string_view mailbox) { return OpenMailbox("EXAMINE", mailbox); }

MailboxStatus ImapConnection::Select(std::string_view mailbox) { return OpenMailbox("SELECT", mailbox); }

MailboxStatus ImapConnection::OpenMailbox(const std::string& command, std::string_view mailbox)
{
    RequireLogin(command);
    CommandParts parts = MailboxCommand(command, mailbox);
    Untagged untagged{{"EXISTS", "OK"}};
    Response tagged;
    try {
        // A refused open is noted as leaving no mailbox selected before the error passes on.
        tagged = RunParts(std::move(parts), &untagged);
    } catch (const CommandError&) {
        NoteClosed();
        throw;
    }
    MailboxStatus status = StatusOf(command, tagged, untagged);
    NoteSelected(mailbox, status.readOnly);
    return status;
}

MailboxStatus ImapConnection::StatusOf(const std::string& command, const Response& tagged, const Untagged& untagged)
{
    MailboxStatus status;
    // EXAMINE is always read-only; SELECT is read-only when its tagged OK carries READ-ONLY.
    status.readOnly = command == "EXAMINE" || tagged.code == "READ-ONLY";
    for (const Response& response : untagged.kept) {
        // EXISTS carries its count before the name and nothing after it; a later EXISTS overwrites
        // an earlier one.
        if (response.name == "EXISTS" && response.number && DataOf(response).empty()) {
            status.messages = *response.number;
        } else if (response.name == "OK" && response.code == "PERMANENTFLAGS" && response.codeArguments.size() == 1 &&
                   response.codeArguments[0].kind == Value::Kind::List) {
            status.permanentFlags = ReadPermanentFlags(response.codeArguments[0]);
        } else if (response.name == "OK" && response.codeArguments.size() == 1) {
            const std::optional<std::uint32_t> number = Number(response.codeArguments[0]);
            if (response.code == "UIDVALIDITY" && number) {
                status.uidValidity = *number;
            } else if (response.code == "UIDNEXT") {
                status.uidNext = number;
            }
        }
    }
    return status;
}

std::optional<std::uint32_t> ImapConnection::UidNext(const MailboxStatus& status)
{
    RequireSelected("FETCH");
    // A known UIDNEXT is used as is, and an empty mailbox's first UID is 1.
    if (status.uidNext) {
        return status.uidNext;
    }
    if (status.messages == 0) {
        return 1;
    }
    // UIDs only grow: no message held now has one this high. STATUS would tell UIDNEXT itself,
    // but is not meant for the mailbox open.
    Untagged untagged{{"FETCH"}};
    // Labelled FETCH because the default label would be "UID"; "*" names the message with the
    // highest UID.
    RunCommand("UID FETCH * (UID)", &untagged, "FETCH");
    std::optional<std::uint32_t> last;
    for (const Response& response : untagged.kept) {
        if (const std::optional<std::uint32_t> uid = NumberItem(ReadFetchItems(response), "UID")) {
            // Takes the highest UID among the kept FETCH responses, since flag updates for other
            // messages may be among them. A highest UID of 41 gives 42.
            last = std::max(last.value_or(0), *uid);
        }
    }
    // The largest 32-bit UID has no successor, so no value is given.
    if (!last || *last == std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return *last + 1;
}

void ImapConnection::LeaveReadOnlyMailbox()
{
    // Read-only only: there CLOSE, the fallback when UNSELECT is not offered, removes no messages
    // marked \Deleted.
    const std::string command = HasCapability("UNSELECT") ? "UNSELECT" : "CLOSE";
    Require(command, {SessionState::SelectedReadOnly}, "a mailbox selected read-only");
    RunCommand(command);
    NoteClosed();
}

std::vector<FetchedHeader> ImapConnection::FetchHeaders(std::uint32_t count, std::uint32_t firstUid)
{
    RequireSelected("FETCH");
    std::vector<FetchedHeader> messages;
    // With no messages expected, nothing is fetched.
    if (count == 0) {
        return messages;
    }
    // One response per message, and room for changes of other messages' flags told meanwhile.
    Untagged untagged{{"FETCH"}};
    // Adds room for count FETCH responses beyond the base bound, so a large mailbox does not hit
    // Keep's limit.
    untagged.most += count;
    RunCommand(HeadersCommand(firstUid), &untagged, "FETCH");
    return HeadersOf(untagged, firstUid);
}

OpenedMailbox ImapConnection::OpenWithHeaders(bool select, std::string_view mailbox, std::uint32_t firstUid)
{
    const std::string command = select ? "SELECT" : "EXAMINE";
    RequireLogin(command);
    Untagged opening{{"EXISTS", "OK"}};
    Untagged fetched{{"FETCH"}};
    OpenedMailbox opened;
    // The open and the header FETCH are pipelined. The callback runs before each wait: once the
    // open's answer is in, it reads the status and raises the FETCH bound by the message count
    // before any FETCH response is kept.
    const std::vector<Response> answers = RunTogether({MailboxCommand(command, mailbox), {HeadersCommand(firstUid)}},
                                                      {&opening, &fetched}, [&](const std::vector<Response>& answered) {
                                                          if (answered.size() == 1) {
                                                              opened.status =
                                                                  StatusOf(command, answered.front(), opening);
                                                              fetched.most += opened.status.messages;
                                                          }
                                                      });
    // A refused open leaves no mailbox selected on this side either.
    if (answers[0].name != "OK") {
        NoteClosed();
        throw CommandError(command, answers[0]);
    }
    NoteSelected(mailbox, opened.status.readOnly);
    // Servers differ on a UID range with "*" in an empty mailbox: some answer NO or BAD.
    if (answers[1].name != "OK" && opened.status.messages != 0) {
        throw CommandError("FETCH", answers[1]);
    }
    opened.headers = HeadersOf(fetched, firstUid);
    return opened;
}

std::string ImapConnection::HeadersCommand(std::uint32_t firstUid)
{
    // firstUid 42 gives "UID FETCH 42:* (...)", and PEEK leaves the messages' \Seen flag
    // unchanged. A range n:* with n above every UID still names the last message, which HeadersOf
    // drops.
    return "UID FETCH " + std::to_string(firstUid) + ":* (UID RFC822.SIZE BODY.PEEK[HEADER])";
}

std::vector<FetchedHeader> ImapConnection::HeadersOf(const Untagged& untagged, std::uint32_t firstUid)
{
    std::vector<FetchedHeader> messages;
    for (const Response& response : untagged.kept) {
        const FetchItems items = ReadFetchItems(response);
        const std::optional<std::uint32_t> uid = NumberItem(items, "UID");
        const std::optional<std::uint32_t> size = NumberItem(items, "RFC822.SIZE");
        const Value* header = StringItem(items, "BODY[HEADER]");
        // Messages missing a UID, a size or a string header are skipped, as is a UID below
        // firstUid (the n:* case).
        if (!uid || *uid < firstUid || !size || header == nullptr) {
            continue;
        }
        messages.push_back({*uid, *size, header->text});
    }
    return messages;
}

std::optional<std::string> ImapConnection::FetchMessage(std::uint32_t uid)
{
    RequireSelected("FETCH");
    // RFC822.SIZE before the body is what lets the parser take a body larger than a text.
    Untagged untagged{{"FETCH"}};
    RunCommand("UID FETCH " + std::to_string(uid) + " (UID RFC822.SIZE BODY.PEEK[])", &untagged, "FETCH");
    for (const Response& response : untagged.kept) {
        const FetchItems items = ReadFetchItems(response);
        const Value* body = StringItem(items, "BODY[]");
        // The optional equals uid only when a UID is present and matches.
        if (NumberItem(items, "UID") == uid && body != nullptr) {
            return body->text;
        }
    }
    // No value when the server sent no matching body.
    return std::nullopt;
}

void ImapConnection::ExpungeUids(std::span<const std::uint32_t> uids)
{
    Require("UID EXPUNGE", {SessionState::SelectedReadWrite}, "a mailbox selected read-write");
    if (!HasCapability("UIDPLUS")) {
        throw StateError("UID EXPUNGE needs a server that offers UIDPLUS");
    }
    // A plain EXPUNGE would also take out the messages others marked \Deleted.
    constexpr std::size_t kUidsPerCommand = 500;
    for (std::size_t first = 0; first < uids.size(); first += kUidsPerCommand) {
        std::string set;
        // Sets of at most 500 UIDs keep each command line bounded: 1200 UIDs go as 500, 500 and
        // 200. An empty span sends nothing.
        for (const std::uint32_t uid : uids.subspan(first, std::min(kUidsPerCommand, uids.size() - first))) {
            set += (set.empty() ? "" : ",") + std::to_string(uid);
        }
        // The flag comes first because UID EXPUNGE removes only messages that are both in the set
        // and marked \Deleted.
        RunCommand("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)", nullptr, "STORE");
        RunCommand("UID EXPUNGE " + set, nullptr, "EXPUNGE");
    }
}

void ImapConnection::Logout()
{
    Require("LOGOUT",
            {SessionState::NotAuthenticated, SessionState::Authenticated, SessionState::SelectedReadWrite,
             SessionState::SelectedReadOnly},
            "an open session");
    // The server's BYE before its tagged OK sets m_bye through Observe. It is cleared afterwards,
    // so a later call reports a normal logout rather than a session the server ended.
    RunCommand("LOGOUT");
    m_state = SessionState::LoggedOut;
    m_selected.clear();
    m_bye.clear();
}

std::vector<AppendResult> ImapConnection::Append(std::span<const AppendMessage> messages, const AppendLimits& limits,
                                                 std::vector<std::optional<AppendResult>>* received)
{
    RequireLogin("APPEND");
    RequireWritable(messages);
    // Checked before the first byte goes out: a bad flag would end a command early and turn the
    // literal that follows into commands.
    std::vector<CommandParts> mailboxes;
    for (const AppendMessage& message : messages) {
        for (const std::string& flag : message.flags) {
            if (!IsFlagAtom(flag)) {
                throw std::invalid_argument("a flag that is no IMAP atom: " + flag);
            }
        }
        // Each mailbox argument is built now too, so a name that cannot be sent throws before
        // anything goes out.
        mailboxes.push_back(MailboxArgument(message.mailbox));
    }
    if (received != nullptr) {
        // Each slot starts empty and is filled as that message's result is settled, by its
        // position in messages.
        received->assign(messages.size(), std::nullopt);
    }
    if (!HasCapability("MULTIAPPEND") || !HasCapability("LITERAL+")) {
        // Without both capabilities, each message gets its own APPEND.
        return AppendEach(messages, mailboxes, limits, {received, {}});
    }
    // A refused command stored none of its messages (MULTIAPPEND is all or nothing), and its
    // answer does not tell which message it was for: each is sent again on its own.
    std::vector<std::size_t> again;
    std::vector<AppendResult> results = AppendGroups(messages, mailboxes, limits, {received, {}}, again);
    if (again.empty()) {
        return results;
    }
    std::vector<AppendMessage> retried;
    std::vector<CommandParts> retriedMailboxes;
    for (const std::size_t i : again) {
        // The k-th retried message stands for messages[again[k]]; passing again as positions makes
        // receipts land at the original indexes.
        retried.push_back(messages[i]);
        retriedMailboxes.push_back(mailboxes[i]);
    }
    std::vector<AppendResult> single = AppendEach(retried, retriedMailboxes, limits, {received, again});
    for (std::size_t k = 0; k < again.size(); ++k) {
        results[again[k]] = std::move(single[k]);
    }
    return results;
}

std::vector<AppendResult> ImapConnection::AppendEach(std::span<const AppendMessage> messages,
                                                     const std::vector<CommandParts>& mailboxes,
                                                     const AppendLimits& limits, Receipts receipts)
{
    Pending pending;
    pending.results.resize(messages.size());
    pending.receipts = std::move(receipts);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // For each message: wait until one more fits the in-flight limits, send it, then book
        // whatever answers have already arrived, without blocking.
        std::string literal = WithCrlf(messages[i].bytes);
        AwaitRoom(pending, 1, literal.size(), limits);
        SendAppend(messages[i], mailboxes[i], i, std::move(literal), pending);
        DrainAppendResponses(pending);
    }
    AwaitAll(pending);
    return std::move(pending.results);
}

std::vector<AppendResult> ImapConnection::AppendGroups(std::span<const AppendMessage> messages,
                                                       const std::vector<CommandParts>& mailboxes,
                                                       const AppendLimits& limits, Receipts receipts,
                                                       std::vector<std::size_t>& refusedTogether)
{
    Pending pending;
    pending.results.resize(messages.size());
    pending.receipts = std::move(receipts);
    for (std::size_t first = 0; first < messages.size();) {
        // The mailbox's messages that follow, as many as may be in flight at once (at least one).
        std::size_t count = 1;
        std::size_t bytes = CrlfSize(messages[first].bytes);
        while (first + count < messages.size() && count < limits.maxMessagesInFlight &&
               messages[first + count].mailbox == messages[first].mailbox) {
            const std::size_t next = CrlfSize(messages[first + count].bytes);
            if (bytes + next > limits.maxBytesInFlight) {
                break;
            }
            bytes += next;
            ++count;
        }
        AwaitRoom(pending, count, bytes, limits);
        // With LITERAL+ every mailbox argument is one part: a literal in it goes without waiting.
        SendGroup(messages.subspan(first, count), mailboxes[first].front(), first, bytes, pending);
        DrainAppendResponses(pending);
        first += count;
    }
    AwaitAll(pending);
    // Indexes of messages refused as part of a group; Append resends these on their own.
    refusedTogether = std::move(pending.refusedTogether);
    return std::move(pending.results);
}

void ImapConnection::AwaitRoom(Pending& pending, std::size_t messages, std::size_t bytes, const AppendLimits& limits)
{
    // Waits only while something is in flight, so a message larger than the limits goes out once
    // nothing is pending instead of waiting forever. Every literal in flight was already sent, so
    // a continuation here is a protocol break.
    while (!pending.commandOfTag.empty() && (pending.messagesInFlight + messages > limits.maxMessagesInFlight ||
                                             pending.bytesInFlight + bytes > limits.maxBytesInFlight)) {
        if (TakeAppendResponse(pending)) {
            throw ConnectionError("the server " + m_server + " asked for a literal nobody announced");
        }
    }
}

void ImapConnection::AwaitAll(Pending& pending)
{
    while (!pending.commandOfTag.empty()) {
        if (TakeAppendResponse(pending)) {
            throw ConnectionError("the server " + m_server + " asked for a literal nobody announced");
        }
    }
}

void ImapConnection::Book(Pending& pending, const std::string& tag, std::size_t first, std::size_t count,
                          std::size_t bytes)
{
    // Booked before sending, so an answer read during the send finds its tag.
    pending.commandOfTag.emplace(tag, Pending::Command{first, count, bytes});
    pending.messagesInFlight += count;
    pending.bytesInFlight += bytes;
}

void ImapConnection::SendGroup(std::span<const AppendMessage> group, const std::string& mailbox, std::size_t first,
                               std::size_t bytes, Pending& pending)
{
    const std::string tag = NextTag();
    Book(pending, tag, first, group.size(), bytes);
    std::string part = tag + " APPEND " + mailbox;
    for (const AppendMessage& message : group) {
        std::string literal = WithCrlf(message.bytes);
        // Each literal is announced with "+}" and sent at once after its attributes, and the final
        // CRLF ends the whole command.
        part += AppendAttributes(message) + " {" + std::to_string(literal.size()) + "+}\r\n";
        Send(part);
        Send(literal);
        part.clear();
    }
    Send("\r\n");
}

void ImapConnection::SendAppend(const AppendMessage& message, const CommandParts& mailbox, std::size_t index,
                                std::string literal, Pending& pending)
{
    const bool synchronizing = !NonSynchronizing(literal.size());
    const std::string tag = NextTag();
    CommandParts command = mailbox;
    command.front().insert(0, tag + " APPEND ");
    command.back() +=
        AppendAttributes(message) + " {" + std::to_string(literal.size()) + (synchronizing ? "}\r\n" : "+}\r\n");
    // Booked at the literal's own size, before the closing CRLF is added.
    Book(pending, tag, index, 1, literal.size());
    literal += "\r\n";
    // A synchronizing literal becomes its own part, sent only after a continuation; otherwise it
    // rides on the last part.
    if (synchronizing) {
        command.push_back(std::move(literal));
    } else {
        command.back() += literal;
    }
    Send(command.front());
    for (std::size_t part = 1; part < command.size(); ++part) {
        // The server answers each literal's announcement with a continuation, or refuses the
        // command at once; earlier messages' results may come first.
        while (!TakeAppendResponse(pending)) {
            // A false return means some other response was booked. If it was this command's
            // refusal, its tag is gone and the remaining parts are never sent.
            if (pending.commandOfTag.count(tag) == 0) {
                return;
            }
        }
        Send(command[part]);
    }
}

// Reads one response during Append and books a tagged one as its message's result; true when it
// was a continuation, which is then for the caller to answer.
bool ImapConnection::TakeAppendResponse(Pending& pending) { return BookAppendResponse(ReadResponse(), pending); }

bool ImapConnection::BookAppendResponse(const Response& response, Pending& pending)
{
    if (response.kind == ResponseKind::Continuation) {
        return true;
    }
    if (response.kind != ResponseKind::Tagged) {
        return false;
    }
    const auto found = pending.commandOfTag.find(response.tag);
    if (found == pending.commandOfTag.end()) {
        throw ConnectionError("the server " + m_server + " answered a command that was not sent: " + response.tag);
    }
    const Pending::Command command = found->second;
    std::vector<std::uint32_t> uids;
    if (response.code == "APPENDUID" && response.codeArguments.size() == 2) {
        // The second APPENDUID argument is the UID set, and UidsOfSet gives none unless it names
        // exactly this command's messages.
        uids = UidsOfSet(response.codeArguments[1].text, command.count);
    }
    for (std::size_t k = 0; k < command.count; ++k) {
        AppendResult& result = pending.results[command.first + k];
        result.stored = response.name == "OK";
        result.status = response.name;
        result.code = response.code;
        result.text = response.text;
        if (!uids.empty()) {
            result.uid = uids[k];
        }
        // A refused message of a group is not reported yet: Append resends it, and the retry
        // reports it. Single-message results, stored or not, are reported now.
        if (!result.stored && command.count > 1) {
            pending.refusedTogether.push_back(command.first + k);
        } else if (pending.receipts.received != nullptr) {
            const std::size_t index = command.first + k;
            // On a retry, positions maps a message's index in the retried list to its place in the
            // caller's list.
            const Receipts& receipts = pending.receipts;
            (*receipts.received)[receipts.positions.empty() ? index : receipts.positions[index]] = result;
        }
    }
    // Releases the command's share of the limits, so AwaitRoom can send more.
    pending.messagesInFlight -= command.count;
    pending.bytesInFlight -= command.bytes;
    pending.commandOfTag.erase(found);
    return false;
}

// Books the results that have already arrived, without waiting for more. Only with commands in
// flight: a TLS record without data for us (a session ticket) makes the socket readable, and the
// read then waits for a response that only a command in flight brings.
void ImapConnection::DrainAppendResponses(Pending& pending)
{
    while (!pending.commandOfTag.empty()) {
        // Parses what is already buffered first, and reads again only when that holds no whole
        // response and the transport reports data.
        std::optional<Response> response = NextResponse();
        if (!response) {
            if (!m_transport->Readable()) {
                return;
            }
            ReadMore();
            continue;
        }
        Observe(*response);
        if (BookAppendResponse(*response, pending)) {
            throw ConnectionError("the server " + m_server + " asked for a literal nobody announced");
        }
    }
}

// Tags are "v" followed by a counter, unique within this connection.
std::string ImapConnection::NextTag() { return "v" + std::to_string(m_nextTag++); }

void ImapConnection::Send(std::string_view bytes)
{
    if (!m_transport) {
        throw ResponseTooLarge(m_givenUp);
    }
    m_transport->Write(bytes);
}

void ImapConnection::ReadMore()
{
    if (!m_transport) {
        throw ResponseTooLarge(m_givenUp);
    }
    char buffer[16384];
    // Feeds whatever one read returns, up to 16384 bytes, to the parser.
    m_parser.Feed(std::string_view(buffer, m_transport->Read(buffer, sizeof buffer)));
}

Response ImapConnection::ReadResponse()
{
    for (;;) {
        if (std::optional<Response> response = NextResponse()) {
            Observe(*response);
            return std::move(*response);
        }
        ReadMore();
    }
}

std::optional<Response> ImapConnection::NextResponse()
{
    if (!m_transport) {
        throw ResponseTooLarge(m_givenUp);
    }
    try {
        return m_parser.Next();
    } catch (const ResponseTooLarge& excess) {
        // GiveUp always throws, so no value is needed after it.
        GiveUp(excess.what());
    }
}

// Closes the connection: what the server sends next would only be more of the same, and a new
// connection would be sent it again.
void ImapConnection::GiveUp(const std::string& what)
{
    m_givenUp = "The mail server " + m_server + " sent " + what + "; the connection to it is given up";
    // Dropping the transport closes the connection; Require, Send, ReadMore and NextResponse then
    // throw with m_givenUp.
    m_transport.reset();
    throw ResponseTooLarge(m_givenUp);
}

void ImapConnection::Keep(Untagged* untagged, Response response)
{
    if (untagged == nullptr ||
        std::find(untagged->names.begin(), untagged->names.end(), response.name) == untagged->names.end()) {
        return;
    }
    // The response past the bound gives up the whole connection rather than being dropped, since
    // the command's result would be incomplete.
    if (untagged->kept.size() == untagged->most) {
        GiveUp("more than " + std::to_string(untagged->most) + " " + response.name + " responses to one command");
    }
    untagged->kept.push_back(std::move(response));
}

void ImapConnection::Observe(const Response& response)
{
    const std::vector<Value>* announced = nullptr;
    // Capabilities come either as a CAPABILITY response code, in the greeting or a tagged OK, or
    // as an untagged CAPABILITY response; either one replaces the whole set.
    if (response.code == "CAPABILITY") {
        announced = &response.codeArguments;
    } else if (response.kind == ResponseKind::Untagged && response.name == "CAPABILITY") {
        announced = &DataOf(response);
    }
    // An untagged BYE ends the session at once, and Require then reports its text.
    if (response.kind == ResponseKind::Untagged && response.name == "BYE") {
        m_state = SessionState::LoggedOut;
        m_selected.clear();
        m_bye = response.text.empty() ? "BYE" : response.text;
    }
    if (announced != nullptr) {
        ++m_capabilityAnnouncements;
        m_capabilities.clear();
        for (const Value& capability : *announced) {
            m_capabilities.insert(Upper(capability.text));
        }
    }
}

Response ImapConnection::RunCommand(const std::string& command, Untagged* untagged, std::string label)
{
    const std::string tag = NextTag();
    Send(tag + " " + command + "\r\n");
    // Without a label, the first word names the command; "UID FETCH ..." would give "UID", which
    // is why fetching callers pass "FETCH".
    return AwaitTagged(tag, untagged, label.empty() ? command.substr(0, command.find(' ')) : label);
}

Response ImapConnection::RunParts(CommandParts parts, Untagged* untagged)
{
    const std::string tag = NextTag();
    const std::string label = parts.front().substr(0, parts.front().find(' '));
    parts.front().insert(0, tag + " ");
    // Only the last part gets CRLF, because each earlier part ends in a literal announcement that
    // carries its own.
    parts.back() += "\r\n";
    Send(parts.front());
    for (std::size_t part = 1; part < parts.size(); ++part) {
        AwaitContinuation(tag, untagged, label);
        Send(parts[part]);
    }
    return AwaitTagged(tag, untagged, label);
}

void ImapConnection::AwaitContinuation(const std::string& tag, Untagged* untagged, const std::string& label)
{
    for (;;) {
        Response response = ReadResponse();
        if (response.kind == ResponseKind::Continuation) {
            return;
        }
        if (response.kind == ResponseKind::Tagged) {
            CheckTagged(response, tag, label);
            // A tagged answer before the continuation: a refusal throws CommandError from
            // CheckTagged, and an OK here is a protocol break.
            throw ConnectionError("the server " + m_server + " completed " + label + " before its literal was sent");
        }
        Keep(untagged, std::move(response));
    }
}

std::vector<Response> ImapConnection::RunTogether(std::vector<CommandParts> commands, std::vector<Untagged*> untagged,
                                                  const std::function<void(const std::vector<Response>&)>& before)
{
    std::vector<std::string> tags;
    std::string lines;
    for (CommandParts& parts : commands) {
        // Commands of one part are written together in a single send. The first one that needs a
        // continuation, and every command after it, run one by one after the earlier answers.
        if (parts.size() > 1) {
            break;  // the rest after the answers so far
        }
        tags.push_back(NextTag());
        lines += tags.back() + " " + parts.front() + "\r\n";
    }
    if (!lines.empty()) {
        Send(lines);
    }
    std::vector<Response> answers;
    answers.reserve(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // before sees the answers so far, ahead of each wait.
        if (before) {
            before(answers);
        }
        if (i < tags.size()) {
            // Pipelined answers come back unchecked, refusals included.
            answers.push_back(AwaitAnswer(tags[i], untagged[i]));
            continue;
        }
        try {
            answers.push_back(RunParts(std::move(commands[i]), untagged[i]));
        } catch (const CommandError& refusal) {
            // A refusal becomes this command's answer, so every command in the batch gets one.
            answers.push_back(refusal.ServerResponse());
        }
    }
    return answers;
}

Response ImapConnection::AwaitTagged(const std::string& tag, Untagged* untagged, const std::string& label)
{
    Response response = AwaitAnswer(tag, untagged);
    CheckTagged(response, tag, label);
    return response;
}

Response ImapConnection::AwaitAnswer(const std::string& tag, Untagged* untagged)
{
    for (;;) {
        Response response = ReadResponse();
        if (response.kind == ResponseKind::Tagged) {
            // The first tagged response must carry this tag; any other tag throws ConnectionError.
            if (response.tag != tag) {
                throw ConnectionError("the server " + m_server +
                                      " answered a command that was not sent: " + response.tag);
            }
            return response;
        }
        if (response.kind == ResponseKind::Continuation) {
            throw ConnectionError("the server " + m_server + " asked for a literal nobody announced");
        }
        Keep(untagged, std::move(response));
    }
}

void ImapConnection::CheckTagged(const Response& response, const std::string& tag, const std::string& label) const
{
    if (response.tag != tag) {
        throw ConnectionError("the server " + m_server + " answered a command that was not sent: " + response.tag);
    }
    if (response.name != "OK") {
        throw CommandError(label, response);
    }
}

}  // namespace vellumir::component::imap
