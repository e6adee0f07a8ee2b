/*
 * Converts between file-system byte names and UTF-16 without losing any byte. Decoding checks each
 * UTF-8 sequence and maps each byte that does not start a valid one to U+DC00 plus that byte.
 * Encoding turns such units back into their bytes, and fails or writes U+FFFD for any other lone
 * surrogate. ValidSequenceLength and AppendUtf16 serve DecodeFileName. EncodeUnits with AppendUtf8
 * serves both encoders, which differ only in the callback given for a unit that cannot be encoded.
 */
#include "platform/file_names.h"

#include <cstdint>

namespace {

// Only bytes 0x80..0xFF are ever escaped, since every byte below 0x80 is a valid one-byte
// sequence; this keeps escapes in U+DC80..U+DCFF.
constexpr char32_t kEscapeBase = 0xDC00;
constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at the start of bytes, 0 when it is not valid.
// Rejects overlong forms, encoded surrogates and code points above U+10FFFF.
std::size_t ValidSequenceLength(std::string_view bytes, char32_t& codePoint)
{
    // bytes must not be empty; DecodeFileName calls this only while bytes remain.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5..0xFF only code
    // points above U+10FFFF, so these fall to the invalid case.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short at the end of the name is invalid, so only its lead byte is escaped and
    // the following bytes are examined again.
    if (bytes.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (!IsContinuation(byte)) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    // Example: E0 80 80 builds 0, below the minimum 0x800, so it is rejected as overlong; ED A0 80
    // builds 0xD800, an encoded surrogate, and is rejected too.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

void AppendUtf16(std::u16string& out, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    // Example: U+1F600 less 0x10000 is 0xF600. 0xF600 >> 10 is 0x3D, giving 0xD83D, and 0xF600 &
    // 0x3FF is 0x200, giving 0xDE00.
    codePoint -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
}

void AppendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool IsEscapedByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

// Encodes name; a unit that no byte string decodes to goes to unencodable, which returns false
// to give up or true to go on.
template <typename OnUnencodable>
bool EncodeUnits(std::u16string_view name, std::string& out, OnUnencodable unencodable)
{
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i];
        // A high surrogate counts as half of a pair only when a low surrogate follows it;
        // otherwise it falls to the unencodable branch.
        if (IsHighSurrogate(unit) && i + 1 < name.size() && IsLowSurrogate(name[i + 1])) {
            AppendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{name[i + 1]} - 0xDC00));
            ++i;
        } else if (IsEscapedByte(unit)) {
            out.push_back(static_cast<char>(unit - kEscapeBase));
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            if (!unencodable(out)) {
                return false;
            }
        } else {
            // Any other unit below U+10000 is encoded as that code point.
            AppendUtf8(out, unit);
        }
    }
    return true;
}

}  // namespace

// Each step consumes one valid sequence or exactly one byte, so the loop always ends. Reserving
// bytes.size() units is enough, because no sequence yields more units than it has bytes.
std::u16string DecodeFileName(std::string_view bytes)
{
    std::u16string name;
    name.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t codePoint = 0;
        std::size_t length = ValidSequenceLength(bytes, codePoint);
        if (length == 0) {
            codePoint = kEscapeBase + static_cast<unsigned char>(bytes[0]);
            length = 1;
        }
        AppendUtf16(name, codePoint);
        bytes.remove_prefix(length);
    }
    return name;
}

std::optional<std::string> EncodeFileName(std::u16string_view name)
{
    std::string bytes;
    // The callback refuses, so the first unencodable unit makes the whole result nullopt, never a
    // byte string that would name some other file.
    if (!EncodeUnits(name, bytes, [](std::string&) { return false; })) {
        return std::nullopt;
    }
    return bytes;
}

std::string EncodeFileNameForDisplay(std::u16string_view name)
{
    std::string bytes;
    // The callback writes the replacement character and always goes on, so the result of
    // EncodeUnits is never false here and is not checked.
    EncodeUnits(name, bytes, [](std::string& out) {
        AppendUtf8(out, kReplacement);
        return true;
    });
    return bytes;
}
