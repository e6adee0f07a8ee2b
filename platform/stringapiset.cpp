#include "platform/stringapiset.h"

#include <array>
#include <optional>
#include <string>

namespace {

// Windows-1252 at 0x80..0x9F; the undefined positions keep their C1 control.
constexpr std::array<char16_t, 32> kHighControlRow{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

char16_t AnsiToUnit(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F) {
        return kHighControlRow[byte - 0x80];
    }
    return byte;  // the rest of the code page is ISO 8859-1, i.e. the first 256 code points
}

std::optional<unsigned char> UnitToAnsi(char16_t unit)
{
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
        return static_cast<unsigned char>(unit);
    }
    for (std::size_t i = 0; i < kHighControlRow.size(); ++i) {
        if (kHighControlRow[i] == unit) {
            return static_cast<unsigned char>(0x80 + i);
        }
    }
    return std::nullopt;
}

template <typename Char>
std::optional<std::size_t> SourceLength(const Char* source, int sourceLength)
{
    if (source == nullptr || sourceLength == 0 || sourceLength < -1) {
        return std::nullopt;
    }
    if (sourceLength == -1) {
        return std::char_traits<Char>::length(source) + 1;
    }
    return static_cast<std::size_t>(sourceLength);
}

// Common argument checks; the source length in units, or nullopt with the last error set.
template <typename Char, typename Out>
std::optional<std::size_t> CheckArguments(UINT codePage, DWORD flags, const Char* source, int sourceLength,
                                          const Out* destination, int destinationLength)
{
    const std::optional<std::size_t> length = SourceLength(source, sourceLength);
    if (!length || codePage != CP_ACP || destinationLength < 0 ||
        (destination == nullptr && destinationLength != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    if (flags != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return std::nullopt;
    }
    if (*length > static_cast<std::size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    return length;
}

bool FitsInDestination(std::size_t needed, int destinationLength)
{
    if (needed > static_cast<std::size_t>(destinationLength)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    return true;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR destination,
                        int destinationLength)
{
    const std::optional<std::size_t> length =
        CheckArguments(codePage, flags, source, sourceLength, destination, destinationLength);
    if (!length) {
        return 0;
    }
    if (destinationLength == 0) {
        return static_cast<int>(*length);
    }
    if (!FitsInDestination(*length, destinationLength)) {
        return 0;
    }
    for (std::size_t i = 0; i < *length; ++i) {
        destination[i] = AnsiToUnit(static_cast<unsigned char>(source[i]));
    }
    return static_cast<int>(*length);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR destination,
                        int destinationLength, LPCSTR defaultChar, BOOL* usedDefault)
{
    const std::optional<std::size_t> length =
        CheckArguments(codePage, flags, source, sourceLength, destination, destinationLength);
    if (!length) {
        return 0;
    }
    if (destinationLength != 0 && !FitsInDestination(*length, destinationLength)) {
        return 0;
    }
    const char fallback = defaultChar != nullptr ? *defaultChar : '?';
    bool defaulted = false;
    for (std::size_t i = 0; i < *length; ++i) {
        const std::optional<unsigned char> byte = UnitToAnsi(source[i]);
        defaulted = defaulted || !byte;
        if (destinationLength != 0) {
            destination[i] = byte ? static_cast<char>(*byte) : fallback;
        }
    }
    if (usedDefault != nullptr) {
        *usedDefault = defaulted ? TRUE : FALSE;
    }
    return static_cast<int>(*length);
}
