#include "store/com_error.h"

#include <new>

#include "platform/errhandlingapi.h"
#include "platform/owned_bstr.h"
#include "platform/system_messages.h"
#include "store/ansi_conversion.h"

namespace {

using TextGetter = HRESULT (IErrorInfo::*)(BSTR*);

BSTR ErrorObjectText(IErrorInfo* info, TextGetter getter)
{
    if (info == nullptr) {
        return nullptr;
    }
    OwnedBstr text;
    const HRESULT hr = (info->*getter)(text.Receive());
    if (FAILED(hr)) {
        RaiseError(hr);
    }
    return text.Detach();
}

// The error object's description in the ANSI code page; empty when there is none or when it
// cannot be converted.
std::string DescriptionText(IErrorInfo* info)
{
    OwnedBstr description(ErrorObjectText(info, &IErrorInfo::GetDescription));
    return BstrToAnsi(description.Get()).value_or(std::string());
}

// The system's text for hr, unchanged; empty when the system has none.
std::string SystemText(HRESULT hr)
{
    LPSTR buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(hr), LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return {};
    }
    struct BufferRelease {
        LPSTR buffer;
        ~BufferRelease() { LocalFree(buffer); }
    } release{buffer};
    return std::string(buffer, length);
}

}  // namespace

com_error::com_error(HRESULT hr, IErrorInfo* info) noexcept
    : std::runtime_error(""), m_errorInfo(ComPtr<IErrorInfo>::Share(info)), m_hr(hr)
{
}

com_error::com_error(const com_error& other) noexcept
    : std::runtime_error(other), m_errorInfo(other.m_errorInfo), m_hr(other.m_hr)
{
    try {
        m_text = other.m_text;
    } catch (const std::bad_alloc&) {
        // An empty text is built again by the next what(); an exception copy must not throw.
    }
}

com_error& com_error::operator=(const com_error& other) noexcept
{
    if (this != &other) {
        std::runtime_error::operator=(other);
        m_errorInfo = other.m_errorInfo;
        m_hr = other.m_hr;
        try {
            m_text = other.m_text;
        } catch (const std::bad_alloc&) {
            m_text.clear();  // rebuilt by the next what()
        }
    }
    return *this;
}

com_error::~com_error() = default;

BSTR com_error::Description() const { return ErrorObjectText(m_errorInfo.Get(), &IErrorInfo::GetDescription); }

BSTR com_error::Source() const { return ErrorObjectText(m_errorInfo.Get(), &IErrorInfo::GetSource); }

BSTR com_error::HelpFile() const { return ErrorObjectText(m_errorInfo.Get(), &IErrorInfo::GetHelpFile); }

GUID com_error::Guid() const
{
    GUID guid{};
    if (m_errorInfo) {
        const HRESULT hr = m_errorInfo->GetGUID(&guid);
        if (FAILED(hr)) {
            RaiseError(hr);
        }
    }
    return guid;
}

DWORD com_error::HelpContext() const
{
    DWORD context = 0;
    if (m_errorInfo) {
        const HRESULT hr = m_errorInfo->GetHelpContext(&context);
        if (FAILED(hr)) {
            RaiseError(hr);
        }
    }
    return context;
}

const char* com_error::what() const noexcept
{
    if (!m_text.empty()) {
        return m_text.c_str();
    }
    // what() may not throw: a source that fails to give its text counts as having none.
    try {
        if (m_errorInfo) {
            m_text = DescriptionText(m_errorInfo.Get());
        }
    } catch (const std::exception&) {
        m_text.clear();
    }
    if (m_text.empty()) {
        try {
            m_text = SystemText(m_hr);
        } catch (const std::bad_alloc&) {
            m_text.clear();
        }
    }
    return m_text.c_str();
}

void RaiseError(HRESULT hr) { throw com_error(hr); }

void RaiseErrorAfterCall(HRESULT hr, IUnknown* called, REFIID iid)
{
    if (const ComPtr<IErrorInfo> info = TakeErrorInfo(called, iid)) {
        throw com_error(hr, info.Get());
    }
    RaiseError(hr);
}

ComPtr<IErrorInfo> TakeErrorInfo(IUnknown* called, REFIID iid)
{
    ComPtr<IErrorInfo> info;
    const ComPtr<ISupportErrorInfo> support = As<ISupportErrorInfo>(called);
    if (support && support->InterfaceSupportsErrorInfo(iid) == S_OK) {
        GetErrorInfo(0, info.Receive());
    }
    return info;
}

void RaiseLastError() { RaiseError(HRESULT_FROM_WIN32(GetLastError())); }
