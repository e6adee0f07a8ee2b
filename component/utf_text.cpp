/*
 * Converts text between UTF-16 and UTF-8 by passing each code point through a char32_t.
 * Utf16ToUtf8 joins surrogate pairs and encodes each code point with AppendUtf8. Both UTF-8
 * readers decode one sequence at a time with DecodeOne and encode it with AppendUtf16. The strict
 * pair give nullopt at the first bad unit or sequence, while the lenient one puts U+FFFD for a
 * single byte and goes on with the next.
 */
#include "component/utf_text.h"

#include <cstdint>
#include <utility>

namespace vellumir::component {

namespace {

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Callers pass only code points up to U+10FFFF with no surrogates, and the range picks the byte
// count: U+00E9 (below 0x800) gives 0xC3 then 0xA9.
void AppendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t code)
{
    if (code < 0x10000) {
        out += static_cast<char16_t>(code);
    } else {
        // U+1F600 becomes 0xF600, whose top ten bits give 0xD83D and low ten bits give 0xDE00.
        code -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (code >> 10));
        out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    }
}

// Length of the UTF-8 sequence that starts with lead, 0 for a byte that cannot start one.
int SequenceLength(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only start an overlong two-byte form of a
    // value below 0x80; bytes from 0xF5 up could only reach past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

}  // namespace

std::optional<std::string> Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    // Each UTF-16 unit yields at least one byte, so this is a lower bound on the output.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (IsHighSurrogate(unit)) {
            if (i + 1 == text.size() || !IsLowSurrogate(text[i + 1])) {
                return std::nullopt;
            }
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the ++i consumes the low
            // unit.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (IsLowSurrogate(unit)) {
            return std::nullopt;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

namespace {

// The code point of the UTF-8 sequence at the start of text and its length, or nullopt when
// text does not start with one.
std::optional<std::pair<char32_t, int>> DecodeOne(std::string_view text)
{
    // The text must not be empty; both loops check this before calling.
    const auto lead = static_cast<unsigned char>(text[0]);
    const int length = SequenceLength(lead);
    if (length == 0 || static_cast<std::size_t>(length) > text.size()) {
        return std::nullopt;
    }
    // The mask keeps the lead's payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return std::nullopt;
    }
    return std::pair{code, length};
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 has bytes, so this reserve is enough.
    out.reserve(text.size());
    while (!text.empty()) {
        const auto decoded = DecodeOne(text);
        if (!decoded) {
            return std::nullopt;
        }
        AppendUtf16(out, decoded->first);
        text.remove_prefix(static_cast<std::size_t>(decoded->second));
    }
    return out;
}

std::u16string Utf8ToUtf16Lenient(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto decoded = DecodeOne(text);
        // A cut-off "\xE2\x82" at the end yields two U+FFFD, since the first byte's sequence runs
        // past the end and the second byte cannot start one.
        AppendUtf16(out, decoded ? decoded->first : U'\uFFFD');
        text.remove_prefix(decoded ? static_cast<std::size_t>(decoded->second) : 1);
    }
    return out;
}

}  // namespace vellumir::component
