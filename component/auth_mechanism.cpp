#include "component/auth_mechanism.h"

#include <array>
#include <utility>

namespace vellumir::component {

std::optional<AuthMechanism> AuthMechanismNamed(std::string_view name)
{
    constexpr std::array<std::pair<std::string_view, AuthMechanism>, 4> kNames{{
        {"auto", AuthMechanism::Auto},
        {"plain", AuthMechanism::Plain},
        {"login", AuthMechanism::Login},
        {"oauth2", AuthMechanism::OAuth2},
    }};
    for (const auto& [known, mechanism] : kNames) {
        if (name == known) {
            return mechanism;
        }
    }
    return std::nullopt;
}

}  // namespace vellumir::component
