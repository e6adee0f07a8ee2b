#include "platform/stringapiset.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace {

// Windows-1252 at 0x80..0x9F; the undefined positions keep their C1 control.
constexpr std::array<char16_t, 32> kHighControlRow{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

constexpr char16_t AnsiToUnit(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F) {
        return kHighControlRow[byte - 0x80];
    }
    return byte;  // the rest of the code page is ISO 8859-1, i.e. the first 256 code points
}

constexpr std::array<char16_t, 256> MakeByteToUnit()
{
    std::array<char16_t, 256> table{};
    for (std::size_t byte = 0; byte < table.size(); ++byte) {
        table[byte] = AnsiToUnit(static_cast<unsigned char>(byte));
    }
    return table;
}

constexpr std::array<char16_t, 256> kByteToUnit = MakeByteToUnit();

constexpr std::int16_t kUnmapped = -1;

// Units below U+0100 to their byte, or kUnmapped (the C1 positions Windows-1252 gives other characters).
constexpr std::array<std::int16_t, 256> MakeLatinUnitToByte()
{
    std::array<std::int16_t, 256> table{};
    for (std::size_t unit = 0; unit < table.size(); ++unit) {
        table[unit] = static_cast<std::int16_t>(unit);
    }
    for (std::size_t i = 0; i < kHighControlRow.size(); ++i) {
        if (kHighControlRow[i] != 0x80 + i) {
            table[0x80 + i] = kUnmapped;
        }
    }
    return table;
}

constexpr std::array<std::int16_t, 256> kLatinUnitToByte = MakeLatinUnitToByte();

struct UnitByte {
    char16_t unit;
    unsigned char byte;
};

constexpr std::size_t kBeyondLatinCount = static_cast<std::size_t>(
    std::count_if(kHighControlRow.begin(), kHighControlRow.end(), [](char16_t unit) { return unit > 0xFF; }));

// The units above U+00FF that the code page holds, sorted by unit for a binary search.
constexpr std::array<UnitByte, kBeyondLatinCount> MakeBeyondLatin()
{
    std::array<UnitByte, kBeyondLatinCount> table{};
    std::size_t next = 0;
    for (std::size_t i = 0; i < kHighControlRow.size(); ++i) {
        if (kHighControlRow[i] > 0xFF) {
            table[next++] = UnitByte{kHighControlRow[i], static_cast<unsigned char>(0x80 + i)};
        }
    }
    std::sort(table.begin(), table.end(), [](UnitByte a, UnitByte b) { return a.unit < b.unit; });
    return table;
}

constexpr std::array<UnitByte, kBeyondLatinCount> kBeyondLatin = MakeBeyondLatin();

std::int16_t BeyondLatinToByte(char16_t unit)
{
    const auto* found = std::lower_bound(kBeyondLatin.begin(), kBeyondLatin.end(), unit,
                                         [](UnitByte entry, char16_t wanted) { return entry.unit < wanted; });
    return found != kBeyondLatin.end() && found->unit == unit ? found->byte : kUnmapped;
}

// The unit's byte, or kUnmapped.
inline std::int16_t UnitToAnsi(char16_t unit)
{
    return unit <= 0xFF ? kLatinUnitToByte[unit] : BeyondLatinToByte(unit);
}

// Mail is mostly ASCII, which both directions leave unchanged. Blocks of this many units that are
// all ASCII are copied with a loop the compiler turns into vector instructions; other blocks go
// through the tables unit by unit.
constexpr std::size_t kBlock = 32;

template <typename Unit>
bool IsAsciiBlock(const Unit* units)
{
    std::make_unsigned_t<Unit> bits = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        bits = static_cast<std::make_unsigned_t<Unit>>(bits | units[i]);
    }
    return bits < 0x80;
}

// The two never overlap; saying so lets the compiler vectorise without checking at run time.
template <typename From, typename To>
void CopyBlock(const From* __restrict from, To* __restrict to)
{
    for (std::size_t i = 0; i < kBlock; ++i) {
        to[i] = static_cast<To>(from[i]);
    }
}

// Converts length units of from into to: blocks of ASCII by a plain copy, everything else one
// unit at a time with convertOne(unit, destination).
template <typename From, typename To, typename ConvertOne>
void ConvertInBlocks(const From* from, std::size_t length, To* to, ConvertOne convertOne)
{
    std::size_t i = 0;
    for (; i + kBlock <= length; i += kBlock) {
        if (IsAsciiBlock(from + i)) {
            CopyBlock(from + i, to + i);
            continue;
        }
        for (std::size_t j = i; j < i + kBlock; ++j) {
            convertOne(from[j], to[j]);
        }
    }
    for (; i < length; ++i) {
        convertOne(from[i], to[i]);
    }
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
    if (!length || codePage != CP_ACP || destinationLength < 0 || (destination == nullptr && destinationLength != 0)) {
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
    ConvertInBlocks(reinterpret_cast<const unsigned char*>(source), *length, destination,
                    [](unsigned char byte, char16_t& unit) { unit = kByteToUnit[byte]; });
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
    // Every unit gives one byte, so a size query only needs to look for units the code page lacks.
    if (destinationLength == 0) {
        if (usedDefault != nullptr) {
            const bool defaulted =
                std::any_of(source, source + *length, [](char16_t unit) { return UnitToAnsi(unit) == kUnmapped; });
            *usedDefault = defaulted ? TRUE : FALSE;
        }
        return static_cast<int>(*length);
    }
    if (!FitsInDestination(*length, destinationLength)) {
        return 0;
    }
    const char fallback = defaultChar != nullptr ? *defaultChar : '?';
    bool defaulted = false;
    ConvertInBlocks(source, *length, destination, [fallback, &defaulted](char16_t unit, char& byte) {
        const std::int16_t mapped = UnitToAnsi(unit);
        if (mapped == kUnmapped) [[unlikely]] {
            defaulted = true;
            byte = fallback;
        } else {
            byte = static_cast<char>(mapped);
        }
    });
    if (usedDefault != nullptr) {
        *usedDefault = defaulted ? TRUE : FALSE;
    }
    return static_cast<int>(*length);
}
