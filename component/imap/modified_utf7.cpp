#include "component/imap/modified_utf7.h"

#include <cstdint>
#include <vector>

namespace vellumir::component::imap {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool IsPrintableAscii(char32_t c) { return c >= 0x20 && c <= 0x7e; }

// The next code point of UTF-8 text at position; nullopt on any malformed sequence.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& position)
{
    const auto lead = static_cast<unsigned char>(text[position++]);
    if (lead < 0x80) {
        return lead;
    }
    std::size_t extra = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if ((lead & 0xe0) == 0xc0) {
        extra = 1, code = lead & 0x1f, minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        extra = 2, code = lead & 0x0f, minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        extra = 3, code = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < extra; ++i) {
        if (position >= text.size() || (static_cast<unsigned char>(text[position]) & 0xc0) != 0x80) {
            return std::nullopt;
        }
        code = (code << 6) | (static_cast<unsigned char>(text[position++]) & 0x3f);
    }
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return std::nullopt;
    }
    return code;
}

void AppendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

void AppendShifted(std::string& out, const std::vector<char16_t>& units)
{
    out += '&';
    std::uint32_t bits = 0;
    int count = 0;
    for (const char16_t unit : units) {
        bits = (bits << 16) | unit;
        count += 16;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3f];
        }
        bits &= (1u << count) - 1;
    }
    if (count > 0) {
        out += kAlphabet[(bits << (6 - count)) & 0x3f];
    }
    out += '-';
}

// The UTF-16 units of one shifted run's base64; nullopt when the base64 is not exact.
std::optional<std::vector<char16_t>> DecodeShifted(std::string_view base64)
{
    std::vector<char16_t> units;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : base64) {
        const std::size_t value = kAlphabet.find(c);
        if (value == std::string_view::npos) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 16) {
            count -= 16;
            units.push_back(static_cast<char16_t>(bits >> count));
            bits &= (1u << count) - 1;
        }
    }
    // What is left over must be the zero padding of the last unit, shorter than one base64 digit.
    if (count >= 6 || bits != 0 || units.empty()) {
        return std::nullopt;
    }
    return units;
}

// Appends the UTF-8 of a shifted run's units; false on an unpaired surrogate or on printable
// ASCII, which must not be shifted.
bool AppendUnits(std::string& out, const std::vector<char16_t>& units)
{
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t code = units[i];
        if (code >= 0xdc00 && code <= 0xdfff) {
            return false;
        }
        if (code >= 0xd800 && code <= 0xdbff) {
            if (i + 1 >= units.size() || units[i + 1] < 0xdc00 || units[i + 1] > 0xdfff) {
                return false;
            }
            code = 0x10000 + ((code - 0xd800) << 10) + (units[++i] - 0xdc00);
        }
        if (IsPrintableAscii(code)) {
            return false;
        }
        AppendUtf8(out, code);
    }
    return true;
}

}  // namespace

std::optional<std::string> EncodeMailboxName(std::string_view name)
{
    std::string out;
    std::vector<char16_t> pending;
    std::size_t position = 0;
    while (position < name.size()) {
        const std::optional<char32_t> code = NextCodePoint(name, position);
        if (!code) {
            return std::nullopt;
        }
        if (!IsPrintableAscii(*code)) {
            if (*code >= 0x10000) {
                pending.push_back(static_cast<char16_t>(0xd800 + ((*code - 0x10000) >> 10)));
                pending.push_back(static_cast<char16_t>(0xdc00 + ((*code - 0x10000) & 0x3ff)));
            } else {
                pending.push_back(static_cast<char16_t>(*code));
            }
            continue;
        }
        if (!pending.empty()) {
            AppendShifted(out, pending);
            pending.clear();
        }
        out += *code == '&' ? std::string_view("&-") : std::string_view(&name[position - 1], 1);
    }
    if (!pending.empty()) {
        AppendShifted(out, pending);
    }
    return out;
}

std::optional<std::string> DecodeMailboxName(std::string_view name)
{
    std::string out;
    bool afterShift = false;
    std::size_t position = 0;
    while (position < name.size()) {
        const char c = name[position];
        if (!IsPrintableAscii(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        if (c != '&') {
            out += c;
            ++position;
            afterShift = false;
            continue;
        }
        const std::size_t end = name.find('-', position + 1);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        if (end == position + 1) {
            out += '&';
            afterShift = false;
        } else {
            // Two adjacent shifted runs would be one run written in two: not the one form.
            const std::optional<std::vector<char16_t>> units =
                DecodeShifted(name.substr(position + 1, end - position - 1));
            if (afterShift || !units || !AppendUnits(out, *units)) {
                return std::nullopt;
            }
            afterShift = true;
        }
        position = end + 1;
    }
    return out;
}

}  // namespace vellumir::component::imap
