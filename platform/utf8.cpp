#include "platform/utf8.h"

#include <cstddef>

namespace {

constexpr char16_t kEscapeBase = 0xDC00;
constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool IsEscapedByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

struct Sequence {
    char32_t codePoint;
    std::size_t length;
};

// The valid multi-byte UTF-8 sequence at the start of bytes, which starts with a byte above 0x7F;
// nullopt when there is none.
std::optional<Sequence> DecodeSequence(std::string_view bytes)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    // 80..BF only continue a sequence; C0, C1 and F5..FF start nothing but overlong forms and code
    // points above U+10FFFF.
    Sequence sequence{};
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        sequence = {lead & 0x1Fu, 2};
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        sequence = {lead & 0x0Fu, 3};
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        sequence = {lead & 0x07u, 4};
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < sequence.length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < sequence.length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if ((byte & 0xC0) != 0x80) {
            return std::nullopt;
        }
        sequence.codePoint = (sequence.codePoint << 6) | (byte & 0x3Fu);
    }
    const char32_t code = sequence.codePoint;
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    return sequence;
}

void AppendUtf16(std::u16string& out, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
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

// Decodes bytes onto out; a byte that is not part of valid UTF-8 goes to invalidByte(out, byte),
// which returns false to give up.
template <typename OnInvalidByte>
bool Decode(std::string_view bytes, std::u16string& out, OnInvalidByte invalidByte)
{
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        // Names and texts are mostly ASCII: one byte, one unit, no sequence to check.
        if (static_cast<unsigned char>(bytes[0]) < 0x80) {
            out.push_back(static_cast<char16_t>(bytes[0]));
            bytes.remove_prefix(1);
            continue;
        }
        if (const std::optional<Sequence> sequence = DecodeSequence(bytes)) {
            AppendUtf16(out, sequence->codePoint);
            bytes.remove_prefix(sequence->length);
            continue;
        }
        if (!invalidByte(out, static_cast<unsigned char>(bytes[0]))) {
            return false;
        }
        bytes.remove_prefix(1);
    }
    return true;
}

// Encodes text onto out; a lone surrogate goes to loneSurrogate(out, unit), which returns false to
// give up.
template <typename OnLoneSurrogate>
bool Encode(std::u16string_view text, std::string& out, OnLoneSurrogate loneSurrogate)
{
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            if (!loneSurrogate(out, unit)) {
                return false;
            }
        } else {
            AppendUtf8(out, unit);
        }
    }
    return true;
}

constexpr auto kRefuse = [](auto&, auto) { return false; };

// The byte an escaped byte stands for; false for any other lone surrogate.
bool AppendByteOfEscape(std::string& out, char16_t unit)
{
    if (!IsEscapedByte(unit)) {
        return false;
    }
    out.push_back(static_cast<char>(unit - kEscapeBase));
    return true;
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view bytes)
{
    std::u16string text;
    if (!Decode(bytes, text, kRefuse)) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text)
{
    std::string bytes;
    if (!Encode(text, bytes, kRefuse)) {
        return std::nullopt;
    }
    return bytes;
}

std::u16string Utf8ToUtf16KeepingBytes(std::string_view bytes)
{
    std::u16string text;
    Decode(bytes, text, [](std::u16string& out, unsigned char byte) {
        out.push_back(static_cast<char16_t>(kEscapeBase + byte));
        return true;
    });
    return text;
}

std::optional<std::string> Utf16ToUtf8KeepingBytes(std::u16string_view text)
{
    std::string bytes;
    if (!Encode(text, bytes, AppendByteOfEscape)) {
        return std::nullopt;
    }
    return bytes;
}

std::u16string Utf8ToUtf16Lenient(std::string_view bytes)
{
    std::u16string text;
    Decode(bytes, text, [](std::u16string& out, unsigned char) {
        AppendUtf16(out, kReplacement);
        return true;
    });
    return text;
}

std::string Utf16ToUtf8Lenient(std::u16string_view text)
{
    std::string bytes;
    Encode(text, bytes, [](std::string& out, char16_t unit) {
        if (!AppendByteOfEscape(out, unit)) {
            AppendUtf8(out, kReplacement);
        }
        return true;
    });
    return bytes;
}
