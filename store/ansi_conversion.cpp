#include "store/ansi_conversion.h"

#include "platform/stringapiset.h"

std::optional<std::string> BstrToAnsi(BSTR text)
{
    const UINT length = SysStringLen(text);
    if (length == 0) {
        return std::string();
    }
    // The terminator is converted too, so that the measure and the result agree with it.
    const int sourceLength = static_cast<int>(length + 1);
    const int needed = WideCharToMultiByte(CP_ACP, 0, text, sourceLength, nullptr, 0, nullptr, nullptr);
    if (needed == 0) {
        return std::nullopt;
    }
    std::string result(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, text, sourceLength, result.data(), needed, nullptr, nullptr) == 0) {
        return std::nullopt;
    }
    result.resize(static_cast<std::size_t>(needed - 1));
    return result;
}
