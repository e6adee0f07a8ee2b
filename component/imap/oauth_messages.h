// The messages of the two SASL mechanisms that carry an OAuth2 access token: OAUTHBEARER (RFC 7628)
// and Google's XOAUTH2, and the error challenge a server sends back when it refuses the token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "component/wiped_text.h"

namespace vellumir::component::imap {

// "n,a=<user>,\x01host=<host>\x01port=<port>\x01auth=Bearer <token>\x01\x01", the user escaped as the
// GS2 header asks ("=" as "=3D", "," as "=2C").
WipedText OAuthBearerResponse(std::string_view user, std::string_view host, std::uint16_t port, std::string_view token);

// "user=<user>\x01auth=Bearer <token>\x01\x01".
WipedText XOAuth2Response(std::string_view user, std::string_view token);

// What a server's error challenge says of a refused token: members of its JSON object, each empty
// when the object has none (or not as a string or number).
struct OAuthError {
    std::string status;   // "invalid_token", "400", ...
    std::string scope;    // the scope a token must have
    std::string schemes;  // the token types taken, "bearer"
};

// Reads the challenge (the continuation's text: base64 of a JSON object). Throws
// std::invalid_argument saying what the text is not (base64, a JSON object).
OAuthError ReadOAuthError(std::string_view challenge);

// "status invalid_token, scope mail" for the members the error has; "no status" when it has none of
// them. Control characters the server sent show as escapes.
std::string DescribeOAuthError(const OAuthError& error);

}  // namespace vellumir::component::imap
