/*
 * Allocates each BSTR as one malloc block that holds a byte count, the characters and a closing
 * NUL, and hands out a pointer just past the count. Freeing and measuring step back to that count.
 */
#include "platform/oleauto.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Layout of one allocation: [DWORD byte count][characters][NUL character].
DWORD* HeaderOf(BSTR text) { return reinterpret_cast<DWORD*>(text) - 1; }

}  // namespace

BSTR SysAllocStringLen(const WCHAR* text, UINT length)
{
    // This is the largest length whose byte count plus header and NUL still fits a DWORD, and
    // longer requests get null.
    if (length > (std::numeric_limits<DWORD>::max() - sizeof(DWORD) - sizeof(WCHAR)) / sizeof(WCHAR)) {
        return nullptr;
    }
    const std::size_t bytes = std::size_t{length} * sizeof(WCHAR);
    auto* header = static_cast<DWORD*>(std::malloc(sizeof(DWORD) + bytes + sizeof(WCHAR)));
    if (header == nullptr) {
        return nullptr;
    }
    *header = static_cast<DWORD>(bytes);
    auto* chars = reinterpret_cast<WCHAR*>(header + 1);
    if (text != nullptr) {
        std::memcpy(chars, text, bytes);
    } else {
        std::memset(chars, 0, bytes);
    }
    // The terminator is written for a null text too, whose characters were zeroed, so every result
    // ends in NUL.
    chars[length] = u'\0';
    return chars;
}

BSTR SysAllocString(const WCHAR* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<WCHAR>::length(text)));
}

void SysFreeString(BSTR text)
{
    if (text != nullptr) {
        std::free(HeaderOf(text));
    }
}

UINT SysStringLen(BSTR text) { return text == nullptr ? 0 : *HeaderOf(text) / sizeof(WCHAR); }
