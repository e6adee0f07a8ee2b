// Conversions between the UTF-16 of the store interfaces and the UTF-8 of files and servers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumir::component {

// Strict conversions; nullopt for a lone surrogate or malformed UTF-8.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
// For texts shown to people: each byte that is not part of valid UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16Lenient(std::string_view text);

}  // namespace vellumir::component
