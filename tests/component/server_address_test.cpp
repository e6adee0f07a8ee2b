#include "component/server_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "component/store_error.h"

using vellumir::component::IsServerAddress;
using vellumir::component::ParseServerAddress;
using vellumir::component::ServerAddress;
using vellumir::component::StoreError;
using vellumir::component::TlsMode;

namespace {

constexpr const char* kOrigin = "store= in /home/u/.config/vellumir/store.conf";

TEST(ServerAddress, TellsServerAddressesFromPaths)
{
    const struct {
        const char* location;
        bool server;
    } cases[] = {
        {"imaps://bob@mail.example.org", true},
        {"imap://bob@mail.example.org", true},
        {"IMAPS://bob@mail.example.org", true},
        {"Imap://bob@mail.example.org", true},
        {"imaps://", true},
        {"/home/bob/Maildir", false},
        {"~/Maildir", false},
        {"imaps:/bob@mail.example.org", false},
        {"imapx://bob@mail.example.org", false},
        {"https://bob@mail.example.org", false},
        {"imap", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsServerAddress(c.location), c.server) << c.location;
    }
}

struct ValidCase {
    const char* why;
    const char* location;
    const char* tls;
    std::string user;
    std::string host;
    std::uint16_t port;
    TlsMode mode;
};

const ValidCase kValidCases[] = {
    {"imaps: TLS from the first byte on 993", "imaps://bob@mail.example.org", "required", "bob", "mail.example.org",
     993, TlsMode::Implicit},
    {"imap: STARTTLS on 143", "imap://bob@mail.example.org", "required", "bob", "mail.example.org", 143,
     TlsMode::StartTls},
    {"imap with tls=none: plaintext", "imap://bob@mail.example.org", "none", "bob", "mail.example.org", 143,
     TlsMode::None},
    {"the scheme in upper case", "IMAPS://bob@mail.example.org", "required", "bob", "mail.example.org", 993,
     TlsMode::Implicit},
    {"an explicit port", "imaps://bob@mail.example.org:10993", "required", "bob", "mail.example.org", 10993,
     TlsMode::Implicit},
    {"the lowest port", "imap://bob@localhost:1", "required", "bob", "localhost", 1, TlsMode::StartTls},
    {"the highest port", "imap://bob@localhost:65535", "required", "bob", "localhost", 65535, TlsMode::StartTls},
    {"%40 is an '@' in the user name", "imaps://bob%40example.org@mail.example.org", "required", "bob@example.org",
     "mail.example.org", 993, TlsMode::Implicit},
    {"any escape, hex digits in either case", "imaps://a%2fb%2Fc%20d@host", "required", "a/b/c d", "host", 993,
     TlsMode::Implicit},
    {"UTF-8 in escapes", "imaps://j%C3%BCrgen@host", "required", "j\xc3\xbcrgen", "host", 993, TlsMode::Implicit},
    {"an IPv4 address", "imap://bob@192.0.2.7:1143", "required", "bob", "192.0.2.7", 1143, TlsMode::StartTls},
    {"an IPv6 literal loses its brackets", "imaps://bob@[::1]", "required", "bob", "::1", 993, TlsMode::Implicit},
    {"an IPv6 literal with a port", "imaps://bob@[2001:db8::1]:8993", "required", "bob", "2001:db8::1", 8993,
     TlsMode::Implicit},
    {"a single-label host name", "imap://bob@localhost", "required", "bob", "localhost", 143, TlsMode::StartTls},
};

TEST(ServerAddress, ParsesValidAddresses)
{
    for (const ValidCase& c : kValidCases) {
        SCOPED_TRACE(c.why);
        try {
            const ServerAddress parsed = ParseServerAddress(c.location, kOrigin, c.tls);
            EXPECT_EQ(parsed.user, c.user);
            EXPECT_EQ(parsed.host, c.host);
            EXPECT_EQ(parsed.port, c.port);
            EXPECT_EQ(parsed.tls, c.mode);
        } catch (const StoreError& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

TEST(ServerAddress, TlsSettingDefaultsToRequired)
{
    EXPECT_EQ(ParseServerAddress("imap://bob@host", kOrigin).tls, TlsMode::StartTls);
}

struct InvalidCase {
    const char* why;
    std::string location;
    const char* tls;
    // The whole error text: it must name the location (without a password) and the wrong part.
    std::string error;
};

std::string Prefix(const std::string& shown) { return "The server address \"" + shown + "\" (" + kOrigin + ") "; }

const InvalidCase kInvalidCases[] = {
    {"a password", "imaps://bob:s3cret@host", "required",
     Prefix("imaps://bob:***@host") +
         "holds a password: the password never goes in the address; name a file that holds it with password-file= "
         "(or VELLUMIR_PASSWORD_FILE)"},
    {"a password holding '/' and '@'", "imaps://bob:pa/ss@wo@rd@host/x", "required",
     Prefix("imaps://bob:***@host/x") +
         "holds a password: the password never goes in the address; name a file that holds it with password-file= "
         "(or VELLUMIR_PASSWORD_FILE)"},
    {"an empty password", "imap://bob:@host", "required",
     Prefix("imap://bob:***@host") +
         "holds a password: the password never goes in the address; name a file that holds it with password-file= "
         "(or VELLUMIR_PASSWORD_FILE)"},
    {"no user", "imaps://mail.example.org", "required",
     Prefix("imaps://mail.example.org") + "names no user: write it as imaps://USER@HOST"},
    {"an empty user", "imaps://@mail.example.org", "required",
     Prefix("imaps://@mail.example.org") + "names no user: write it as imaps://USER@HOST"},
    {"an empty host", "imaps://bob@", "required",
     Prefix("imaps://bob@") + "names no host: write it as imaps://USER@HOST"},
    {"an empty host before a port", "imaps://bob@:993", "required",
     Prefix("imaps://bob@:993") + "names no host: write it as imaps://USER@HOST"},
    {"nothing after the scheme", "imaps://", "required",
     Prefix("imaps://") + "names no user: write it as imaps://USER@HOST"},
    {"an unescaped '@' in the user", "imaps://bob@example.org@mail.example.org", "required",
     Prefix("imaps://bob@example.org@mail.example.org") + "holds an '@' in the user name: write it there as %40"},
    {"a bad escape", "imaps://bob%4g@host", "required",
     Prefix("imaps://bob%4g@host") + "has a bad percent escape in the user name at \"%4g\": a '%' takes two "
                                     "hexadecimal digits, as in %40 for '@'"},
    {"an escape cut short", "imaps://bob%4@host", "required",
     Prefix("imaps://bob%4@host") + "has a bad percent escape in the user name at \"%4\": a '%' takes two "
                                    "hexadecimal digits, as in %40 for '@'"},
    {"a lone '%'", "imaps://bob%@host", "required",
     Prefix("imaps://bob%@host") + "has a bad percent escape in the user name at \"%\": a '%' takes two "
                                   "hexadecimal digits, as in %40 for '@'"},
    {"an escaped line break in the user", "imaps://bob%0d%0a@host", "required",
     Prefix("imaps://bob%0d%0a@host") + "holds a control character in the user name"},
    {"a path", "imaps://bob@host/INBOX", "required",
     Prefix("imaps://bob@host/INBOX") +
         "has a path (\"/INBOX\"): a server address names only the user, the host and the port"},
    {"a bare trailing slash", "imaps://bob@host/", "required",
     Prefix("imaps://bob@host/") + "has a path (\"/\"): a server address names only the user, the host and the port"},
    {"a query", "imaps://bob@host?x=1", "required",
     Prefix("imaps://bob@host?x=1") +
         "has a query (\"?x=1\"): a server address names only the user, the host and the port"},
    {"a fragment", "imaps://bob@host:993#top", "required",
     Prefix("imaps://bob@host:993#top") +
         "has a fragment (\"#top\"): a server address names only the user, the host and the port"},
    {"port 0", "imaps://bob@host:0", "required",
     Prefix("imaps://bob@host:0") + "has a port \"0\" that is not a number from 1 to 65535"},
    {"a port above 65535", "imaps://bob@host:65536", "required",
     Prefix("imaps://bob@host:65536") + "has a port \"65536\" that is not a number from 1 to 65535"},
    {"a port far above 65535", "imaps://bob@host:99999999999999999999", "required",
     Prefix("imaps://bob@host:99999999999999999999") +
         "has a port \"99999999999999999999\" that is not a number from 1 to 65535"},
    {"an empty port", "imaps://bob@host:", "required",
     Prefix("imaps://bob@host:") + "has a port \"\" that is not a number from 1 to 65535"},
    {"a port that is not a number", "imaps://bob@host:imaps", "required",
     Prefix("imaps://bob@host:imaps") + "has a port \"imaps\" that is not a number from 1 to 65535"},
    {"a signed port", "imaps://bob@host:+993", "required",
     Prefix("imaps://bob@host:+993") + "has a port \"+993\" that is not a number from 1 to 65535"},
    {"an IPv6 address without brackets", "imaps://bob@::1", "required",
     Prefix("imaps://bob@::1") + "has a host \"::1\" with a ':': an IPv6 address goes in brackets, as in [::1]"},
    {"an unclosed bracket", "imaps://bob@[::1", "required",
     Prefix("imaps://bob@[::1") + "has a host \"[::1\" that is not an IPv6 address in brackets, as in [::1]"},
    {"an IPv4 address in brackets", "imaps://bob@[192.0.2.7]", "required",
     Prefix("imaps://bob@[192.0.2.7]") +
         "has a host \"[192.0.2.7]\" that is not an IPv6 address in brackets, as in [::1]"},
    {"text after the brackets", "imaps://bob@[::1]x", "required",
     Prefix("imaps://bob@[::1]x") + "has a host \"[::1]x\" that is not an IPv6 address in brackets, as in [::1]"},
    {"an IPv4 address out of range", "imaps://bob@192.0.2.300", "required",
     Prefix("imaps://bob@192.0.2.300") + "has a host \"192.0.2.300\" that is neither a host name nor an IP address"},
    {"a space in the host", "imaps://bob@mail example.org", "required",
     Prefix("imaps://bob@mail example.org") +
         "has a host \"mail example.org\" that is neither a host name nor an IP address"},
    {"an empty label", "imaps://bob@mail..example.org", "required",
     Prefix("imaps://bob@mail..example.org") +
         "has a host \"mail..example.org\" that is neither a host name nor an IP address"},
    {"a control character, shown escaped", std::string("imaps://bob@ho\nst"), "required",
     Prefix("imaps://bob@ho\\x0ast") + "has a host \"ho\\x0ast\" that is neither a host name nor an IP address"},
    {"imaps with tls=none", "imaps://bob@host", "none",
     Prefix("imaps://bob@host") + "is encrypted from the first byte, yet tls=none asks for plaintext: use imap:// for "
                                  "a plaintext connection, or leave tls= out"},
    {"an unknown tls value", "imap://bob@host", "optional",
     "The tls= setting \"optional\" must be required (the connection is always encrypted) or none (plaintext on an "
     "imap:// address)"},
    {"tls values are exact", "imap://bob@host", "None",
     "The tls= setting \"None\" must be required (the connection is always encrypted) or none (plaintext on an "
     "imap:// address)"},
    {"a path is not a server address", "/home/bob/Maildir", "required",
     std::string("The location \"/home/bob/Maildir\" (") + kOrigin + ") is not an imap:// or imaps:// address"},
};

TEST(ServerAddress, RefusesInvalidAddressesNamingThePart)
{
    for (const InvalidCase& c : kInvalidCases) {
        SCOPED_TRACE(c.why);
        try {
            ParseServerAddress(c.location, kOrigin, c.tls);
            ADD_FAILURE() << "accepted " << c.location;
        } catch (const StoreError& error) {
            EXPECT_EQ(error.what(), c.error);
            EXPECT_EQ(error.Result(), E_INVALIDARG);
        }
    }
}

TEST(ServerAddress, NoErrorTextHoldsThePassword)
{
    const char* const locations[] = {
        "imaps://bob:hunter2@host",    "imaps://bob:hunter2@host/INBOX",
        "imap://bob:hunter2@[::1]:0",  "imaps://bob:hunter2@@host",
        "imaps://bob:hunter2/x@host",  "imaps://b%zz:hunter2@host",
        "IMAP://bob:hunter2@host?q#f", "imaps://:hunter2@",
        "https://bob:hunter2@host",    "imaps:/bob:hunter2@host",
    };
    for (const char* location : locations) {
        for (const char* tls : {"required", "none", "bad"}) {
            try {
                ParseServerAddress(location, kOrigin, tls);
                ADD_FAILURE() << "accepted an address with a password";
            } catch (const StoreError& error) {
                EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
            }
        }
    }
}

}  // namespace
