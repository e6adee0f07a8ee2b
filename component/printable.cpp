#include "component/printable.h"

namespace vellumir::component {

std::string Printable(std::string_view text)
{
    constexpr std::string_view kHexDigits = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte == 0) {
            shown += "\\0";
        } else if (byte < 0x20 || byte == 0x7f) {
            shown += "\\x";
            shown += kHexDigits[byte >> 4];
            shown += kHexDigits[byte & 0xf];
        } else {
            shown += character;
        }
    }
    return shown;
}

}  // namespace vellumir::component
