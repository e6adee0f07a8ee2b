#include "store/failure_text.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <new>

#include "platform/owned_bstr.h"
#include "store/com_error.h"
#include "store/string_conversions.h"

namespace {

std::u16string TrimTrailingSpace(std::u16string text)
{
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) {
        text.pop_back();
    }
    return text;
}

// Every byte of the ANSI code page has a character, so only memory can fail this.
std::u16string FromAnsiCodePage(const char* text)
{
    const OwnedBstr wide(MultiByteToBstr(text));
    return BstrToWide(wide.Get());
}

std::u16string HexadecimalCode(HRESULT hr)
{
    char hex[16];
    const int length = std::snprintf(hex, sizeof hex, "0x%08" PRIX32, static_cast<std::uint32_t>(hr));
    return std::u16string(hex, hex + length);
}

// The description without going through what(), which would narrow it to the ANSI code page
// and lose every character that page lacks.
std::u16string DescriptionOf(const com_error& failure)
{
    try {
        const OwnedBstr description(failure.Description());
        return TrimTrailingSpace(BstrToWide(description.Get()));
    } catch (const com_error&) {
        return {};  // an error object that cannot give its description has none to show
    }
}

std::u16string ComErrorText(const com_error& failure)
{
    std::u16string text = DescriptionOf(failure);
    if (text.empty()) {
        text = TrimTrailingSpace(FromAnsiCodePage(failure.what()));
    }
    return text.empty() ? HexadecimalCode(failure.Error()) : text;
}

}  // namespace

std::u16string FailureText(const std::exception& failure)
{
    if (const auto* comFailure = dynamic_cast<const com_error*>(&failure)) {
        return ComErrorText(*comFailure);
    }
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
        return u"bad allocation";
    }
    const std::u16string text = TrimTrailingSpace(FromAnsiCodePage(failure.what()));
    return text.empty() ? HexadecimalCode(E_FAIL) : text;
}
