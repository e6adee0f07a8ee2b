#include "store/string_conversions.h"

#include <new>
#include <stdexcept>

#include "platform/stringapiset.h"
#include "store/com_error.h"
#include "store/com_ref.h"

BSTR MultiByteToBstr(const char* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length == 0) {
        throw std::runtime_error("MultiByteToWideChar has failed");
    }
    OwnedBstr result(SysAllocStringLen(nullptr, static_cast<UINT>(length - 1)));
    if (result.Get() == nullptr) {
        throw std::bad_alloc();
    }
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, result.Get(), length) == 0) {
        throw std::runtime_error("MultiByteToWideChar has failed");
    }
    return result.Detach();
}

BSTR WideToBstr(const WCHAR* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    BSTR result = SysAllocString(text);
    if (result == nullptr) {
        throw std::bad_alloc();
    }
    return result;
}

std::u16string BstrToWide(BSTR text) { return text == nullptr ? std::u16string() : std::u16string(text); }

std::string BstrToMultiByte(BSTR text)
{
    const UINT length = SysStringLen(text);
    if (length == 0) {
        return {};
    }
    // The terminator is converted too, so that the measure and the result agree with it.
    const int sourceLength = static_cast<int>(length + 1);
    const int needed = WideCharToMultiByte(CP_ACP, 0, text, sourceLength, nullptr, 0, nullptr, nullptr);
    if (needed == 0) {
        RaiseLastError();
    }
    std::string result(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, text, sourceLength, result.data(), needed, nullptr, nullptr) == 0) {
        RaiseLastError();
    }
    result.resize(static_cast<std::size_t>(needed - 1));
    return result;
}
