// A store location that names a mail server instead of a directory:
//
//   imaps://USER@HOST[:PORT]   TLS from the first byte; port 993 unless given
//   imap://USER@HOST[:PORT]    port 143 unless given; STARTTLS before anything else, or plaintext
//                              when the tls setting is "none"
//
// USER may carry percent escapes (%40 for an '@' in the user name); HOST is a name, an IPv4
// address or an IPv6 address in brackets ([::1]). The address holds nothing else: no path, query,
// fragment, and never the password, which comes from a file named by password-file=.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellumir::component {

// How the connection to the server is encrypted, as the scheme and the tls setting decide.
enum class TlsMode {
    Implicit,  // imaps://: TLS from the first byte
    StartTls,  // imap://: STARTTLS before anything else, refused when the server does not offer it
    None,      // plaintext, only with an explicit setting
};

struct ServerAddress {
    std::string user;  // percent escapes decoded
    std::string host;  // an IPv6 address without its brackets
    std::uint16_t port = 0;
    TlsMode tls = TlsMode::Implicit;
};

// Whether location is a server address (imap:// or imaps://, the scheme in any case) rather than
// a path, so that the settings can tell the two places apart before either is checked.
bool IsServerAddress(std::string_view location);

// Parses a server address. origin says where the location was set, as error texts name it (e.g.
// "store= in /home/u/.config/vellumir/store.conf" or "VELLUMIR_STORE"); tls is the tls setting's
// value, "required" (STARTTLS on imap://) or "none" (plaintext on imap://; refused with imaps://).
// Throws StoreError (E_INVALIDARG) naming the part that is wrong; the location is quoted without
// any password it holds.
ServerAddress ParseServerAddress(std::string_view location, std::string_view origin, std::string_view tls = "required");

}  // namespace vellumir::component
