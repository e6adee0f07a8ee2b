// Settings' text as error messages quote it.
#pragma once

#include <string>
#include <string_view>

namespace vellumir::component {

// text with a NUL byte as \0 and other control characters as \xNN, so that the message neither
// ends at the NUL nor breaks its line.
std::string Printable(std::string_view text);

}  // namespace vellumir::component
