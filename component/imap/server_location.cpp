#include "component/imap/server_location.h"

#include <utility>

#include "component/server_address.h"

namespace vellumir::component {

ServerLocation ParseServerLocation(std::string_view location, std::string_view origin, std::string_view tls)
{
    ServerAddress address = ParseServerAddress(location, origin, tls);
    ServerLocation result;
    result.user = std::move(address.user);
    result.server.host = std::move(address.host);
    result.server.port = address.port;
    result.server.tls = address.tls;
    return result;
}

}  // namespace vellumir::component
