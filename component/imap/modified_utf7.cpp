#include "component/imap/modified_utf7.h"

#include <algorithm>
#include <cstdint>

#include "platform/utf8.h"

namespace vellumir::component::imap {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool IsPrintableAscii(char32_t c) { return c >= 0x20 && c <= 0x7e; }

void AppendShifted(std::string& out, std::u16string_view units)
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
std::optional<std::u16string> DecodeShifted(std::string_view base64)
{
    std::u16string units;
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
bool AppendUnits(std::string& out, std::u16string_view units)
{
    if (std::any_of(units.begin(), units.end(), [](char16_t unit) { return IsPrintableAscii(unit); })) {
        return false;
    }
    const std::optional<std::string> utf8 = Utf16ToUtf8(units);
    if (!utf8) {
        return false;
    }
    out += *utf8;
    return true;
}

}  // namespace

std::optional<std::string> EncodeMailboxName(std::string_view name)
{
    const std::optional<std::u16string> units = Utf8ToUtf16(name);
    if (!units) {
        return std::nullopt;
    }
    std::string out;
    std::u16string pending;
    for (const char16_t unit : *units) {
        if (!IsPrintableAscii(unit)) {
            pending += unit;
            continue;
        }
        if (!pending.empty()) {
            AppendShifted(out, pending);
            pending.clear();
        }
        if (unit == u'&') {
            out += "&-";
        } else {
            out += static_cast<char>(unit);
        }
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
            const std::optional<std::u16string> units = DecodeShifted(name.substr(position + 1, end - position - 1));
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
