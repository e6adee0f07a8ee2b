#include "component/server_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "component/store_error.h"
#include "component/printable.h"

namespace vellumir::component {

namespace {

constexpr std::string_view kImapScheme = "imap://";
constexpr std::string_view kImapsScheme = "imaps://";
constexpr std::uint16_t kImapPort = 143;
constexpr std::uint16_t kImapsPort = 993;

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// The start of the password in what follows the scheme ("user:pass@host"), or npos. A ':' before
// the last '@' counts: an '@' or '/' inside a password must not let any of it into an error text.
std::size_t PasswordStart(std::string_view afterScheme)
{
    const std::size_t at = afterScheme.rfind('@');
    if (at == std::string_view::npos) {
        return std::string_view::npos;
    }
    const std::size_t colon = afterScheme.substr(0, at).find(':');
    return colon == std::string_view::npos ? std::string_view::npos : colon + 1;
}

// The location as error texts show it: any password after the first schemeLength bytes replaced by "***".
std::string Quoted(std::string_view location, std::size_t schemeLength)
{
    const std::string_view afterScheme = location.substr(schemeLength);
    const std::size_t password = PasswordStart(afterScheme);
    if (password == std::string_view::npos) {
        return Printable(location);
    }
    const std::size_t at = afterScheme.rfind('@');
    return Printable(std::string(location.substr(0, schemeLength + password)) + "***" +
                     std::string(afterScheme.substr(at)));
}

class LocationParser {
public:
    LocationParser(std::string_view location, std::string_view origin, std::size_t schemeLength)
        : m_prefix("The server address \"" + Quoted(location, schemeLength) + "\" (" + std::string(origin) + ")")
    {
    }

    [[noreturn]] void Refuse(const std::string& problem) const
    {
        throw StoreError(E_INVALIDARG, m_prefix + " " + problem);
    }

    std::string DecodedUser(std::string_view raw) const;
    std::string Host(std::string_view raw) const;
    std::uint16_t Port(std::string_view raw) const;

private:
    std::string m_prefix;
};

std::optional<int> HexValue(char digit)
{
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(digit)));
    if (lower >= 'a' && lower <= 'f') {
        return lower - 'a' + 10;
    }
    return std::nullopt;
}

std::string LocationParser::DecodedUser(std::string_view raw) const
{
    if (raw.empty()) {
        Refuse("names no user: write it as imaps://USER@HOST");
    }
    if (raw.find('@') != std::string_view::npos) {
        Refuse("holds an '@' in the user name: write it there as %40");
    }
    std::string user;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            user += raw[i];
            continue;
        }
        const std::optional<int> high = i + 1 < raw.size() ? HexValue(raw[i + 1]) : std::nullopt;
        const std::optional<int> low = i + 2 < raw.size() ? HexValue(raw[i + 2]) : std::nullopt;
        if (!high || !low) {
            Refuse("has a bad percent escape in the user name at \"" + Printable(raw.substr(i, 3)) +
                   "\": a '%' takes two hexadecimal digits, as in %40 for '@'");
        }
        user += static_cast<char>(*high * 16 + *low);
        i += 2;
    }
    // The user name goes into a login command, which cannot carry a line break or a NUL.
    if (std::any_of(user.begin(), user.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        Refuse("holds a control character in the user name");
    }
    return user;
}

bool IsHostName(std::string_view host)
{
    if (host.size() > 253) {
        return false;
    }
    std::size_t labelStart = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            const std::size_t length = i - labelStart;
            if (length == 0 || length > 63) {
                return false;
            }
            labelStart = i + 1;
        } else if (!std::isalnum(static_cast<unsigned char>(host[i])) && host[i] != '-' && host[i] != '_') {
            return false;
        }
    }
    return true;
}

bool IsAddress(int family, std::string_view host)
{
    unsigned char buffer[16];
    return inet_pton(family, std::string(host).c_str(), buffer) == 1;
}

std::string LocationParser::Host(std::string_view raw) const
{
    if (raw.empty()) {
        Refuse("names no host: write it as imaps://USER@HOST");
    }
    if (raw.front() == '[') {
        const std::string_view literal = raw.substr(1, raw.size() - 2);
        if (raw.back() != ']' || !IsAddress(AF_INET6, literal)) {
            Refuse("has a host \"" + Printable(raw) + "\" that is not an IPv6 address in brackets, as in [::1]");
        }
        return std::string(literal);
    }
    if (raw.find(':') != std::string_view::npos) {
        Refuse("has a host \"" + Printable(raw) + "\" with a ':': an IPv6 address goes in brackets, as in [::1]");
    }
    // Digits and dots alone are an IPv4 address, never a name: 999.1.1.1 is a mistake, not a host.
    const bool numeric = raw.find_first_not_of("0123456789.") == std::string_view::npos;
    if (numeric ? !IsAddress(AF_INET, raw) : !IsHostName(raw)) {
        Refuse("has a host \"" + Printable(raw) + "\" that is neither a host name nor an IP address");
    }
    return std::string(raw);
}

std::uint16_t LocationParser::Port(std::string_view raw) const
{
    unsigned long port = 0;
    const auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), port);
    if (raw.empty() || error != std::errc() || end != raw.data() + raw.size() || port < 1 || port > 65535) {
        Refuse("has a port \"" + Printable(raw) + "\" that is not a number from 1 to 65535");
    }
    return static_cast<std::uint16_t>(port);
}

TlsMode TlsModeFor(bool implicitTls, std::string_view tls, const LocationParser& parser)
{
    if (tls != "required" && tls != "none") {
        throw StoreError(E_INVALIDARG, "The tls= setting \"" + Printable(tls) +
                                           "\" must be required (the connection is always encrypted) or none "
                                           "(plaintext on an imap:// address)");
    }
    if (implicitTls) {
        if (tls == "none") {
            parser.Refuse("is encrypted from the first byte, yet tls=none asks for plaintext: use imap:// for a "
                          "plaintext connection, or leave tls= out");
        }
        return TlsMode::Implicit;
    }
    return tls == "none" ? TlsMode::None : TlsMode::StartTls;
}

// Where the authority (user and host) ends and what follows it, if anything, starts.
std::string_view Authority(std::string_view afterScheme, const LocationParser& parser)
{
    const std::size_t end = afterScheme.find_first_of("/?#");
    if (end == std::string_view::npos) {
        return afterScheme;
    }
    const char* part = afterScheme[end] == '/' ? "a path" : afterScheme[end] == '?' ? "a query" : "a fragment";
    parser.Refuse(std::string("has ") + part + " (\"" + Printable(afterScheme.substr(end)) +
                  "\"): a server address names only the user, the host and the port");
}

struct HostAndPort {
    std::string_view host;
    std::optional<std::string_view> port;
};

// The port follows the last ':' after the host; a host with more than one ':' keeps them all, for
// Host() to say that an IPv6 address goes in brackets.
HostAndPort SplitPort(std::string_view text)
{
    const std::size_t hostEnd = text.starts_with('[') ? text.find(']') : text.find(':');
    if (hostEnd == std::string_view::npos) {
        return {text, std::nullopt};
    }
    const std::size_t colon = text.starts_with('[') ? hostEnd + 1 : hostEnd;
    if (colon >= text.size() || text[colon] != ':' || (!text.starts_with('[') && text.rfind(':') != colon)) {
        return {text, std::nullopt};
    }
    return {text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

bool IsServerAddress(std::string_view location)
{
    return StartsWithNoCase(location, kImapScheme) || StartsWithNoCase(location, kImapsScheme);
}

ServerAddress ParseServerAddress(std::string_view location, std::string_view origin, std::string_view tls)
{
    if (!IsServerAddress(location)) {
        // Without a scheme of ours, anything from the first ':' before an '@' may be a password.
        throw StoreError(E_INVALIDARG, "The location \"" + Quoted(location, 0) + "\" (" + std::string(origin) +
                                           ") is not an imap:// or imaps:// address");
    }
    const bool implicitTls = StartsWithNoCase(location, kImapsScheme);
    const std::size_t schemeLength = implicitTls ? kImapsScheme.size() : kImapScheme.size();
    const LocationParser parser(location, origin, schemeLength);
    const std::string_view afterScheme = location.substr(schemeLength);
    if (PasswordStart(afterScheme) != std::string_view::npos) {
        parser.Refuse("holds a password: the password never goes in the address; name a file that holds it with "
                      "password-file= (or VELLUMIR_PASSWORD_FILE)");
    }

    ServerAddress result;
    result.tls = TlsModeFor(implicitTls, tls, parser);
    result.port = implicitTls ? kImapsPort : kImapPort;

    const std::string_view authority = Authority(afterScheme, parser);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) {
        parser.Refuse("names no user: write it as imaps://USER@HOST");
    }
    result.user = parser.DecodedUser(authority.substr(0, at));

    const HostAndPort hostAndPort = SplitPort(authority.substr(at + 1));
    if (hostAndPort.port) {
        result.port = parser.Port(*hostAndPort.port);
    }
    result.host = parser.Host(hostAndPort.host);
    return result;
}

}  // namespace vellumir::component
