// The server address of a store location (server_address.h) as the connection takes it.
#pragma once

#include <string>
#include <string_view>

#include "component/imap/imap_connection.h"

namespace vellumir::component {

struct ServerLocation {
    std::string user;  // percent escapes decoded
    // Host (an IPv6 address without its brackets), port and TLS mode; the rest at their defaults.
    imap::ServerSettings server;
};

// Parses a server address as ParseServerAddress does, and throws as it does.
ServerLocation ParseServerLocation(std::string_view location, std::string_view origin, std::string_view tls);

}  // namespace vellumir::component
