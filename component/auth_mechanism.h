// How the server login proves who the user is (auth=, or VELLUMIR_AUTH).
#pragma once

#include <optional>
#include <string_view>

namespace vellumir::component {

enum class AuthMechanism {
    Auto,    // a password, as AUTHENTICATE PLAIN where offered, else LOGIN
    Plain,   // a password, as AUTHENTICATE PLAIN only
    Login,   // a password, as LOGIN only
    OAuth2,  // an OAuth2 access token, as AUTHENTICATE OAUTHBEARER where offered, else XOAUTH2
};

// The mechanism a setting's value names ("auto", "plain", "login", "oauth2"); nullopt for any other.
std::optional<AuthMechanism> AuthMechanismNamed(std::string_view name);

}  // namespace vellumir::component
