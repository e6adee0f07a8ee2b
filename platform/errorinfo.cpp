/*
 * Implements the per-thread error object. CreateErrorInfo makes an ErrorObject, which is filled
 * through its ICreateErrorInfo setters and read through its IErrorInfo getters. SetErrorInfo
 * stores a reference to it in the thread_local slot, and GetErrorInfo moves that reference out to
 * the caller, leaving the slot empty. Texts are kept as optional UTF-16 strings, so a text that
 * was never set reads back as a null BSTR rather than an empty one.
 */
#include "platform/errorinfo.h"

#include <new>
#include <optional>
#include <string>

#include "platform/com_object.h"
#include "platform/com_ptr.h"

namespace {

// One set of fields serves both interfaces, so what the setters store is exactly what the getters
// read.
class ErrorObject final : public ComObject<ComInterfaces<ComInterface<ICreateErrorInfo>, ComInterface<IErrorInfo>>,
                                           ICreateErrorInfo, IErrorInfo> {
public:
    HRESULT SetGUID(REFGUID guid) override
    {
        m_guid = guid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR source) override { return Keep(m_source, source); }
    HRESULT SetDescription(LPOLESTR description) override { return Keep(m_description, description); }
    HRESULT SetHelpFile(LPOLESTR helpFile) override { return Keep(m_helpFile, helpFile); }
    HRESULT SetHelpContext(DWORD helpContext) override
    {
        m_helpContext = helpContext;
        return S_OK;
    }

    HRESULT GetGUID(GUID* guid) override
    {
        if (guid == nullptr) {
            return E_INVALIDARG;
        }
        *guid = m_guid;
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) override { return Give(m_source, source); }
    HRESULT GetDescription(BSTR* description) override { return Give(m_description, description); }
    HRESULT GetHelpFile(BSTR* helpFile) override { return Give(m_helpFile, helpFile); }
    HRESULT GetHelpContext(DWORD* helpContext) override
    {
        if (helpContext == nullptr) {
            return E_INVALIDARG;
        }
        *helpContext = m_helpContext;
        return S_OK;
    }

private:
    using Text = std::optional<std::u16string>;

    // Copies the null-terminated text up to its terminator. A null text resets the field to no
    // text, which Give then reports as a null BSTR.
    static HRESULT Keep(Text& field, LPCOLESTR text)
    {
        try {
            field = text == nullptr ? Text{} : Text{text};
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    // Clears *text before anything else, so the caller never sees a stale pointer. An unset field
    // gives S_OK with null. A set field gives a fresh BSTR of exactly the stored length, so an
    // empty string comes back as an empty BSTR, not null.
    static HRESULT Give(const Text& field, BSTR* text)
    {
        if (text == nullptr) {
            return E_INVALIDARG;
        }
        *text = nullptr;
        if (!field) {
            return S_OK;
        }
        *text = SysAllocStringLen(field->data(), static_cast<UINT>(field->size()));
        return *text == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    ~ErrorObject() override = default;

    GUID m_guid{};
    Text m_source;
    Text m_description;
    Text m_helpFile;
    DWORD m_helpContext = 0;
};

// The calling thread's error object; released when the thread ends.
thread_local ComPtr<IErrorInfo> t_errorSlot;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info)
{
    if (info == nullptr) {
        return E_INVALIDARG;
    }
    *info = new (std::nothrow) ErrorObject();
    return *info == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT SetErrorInfo(DWORD, IErrorInfo* info)
{
    // The slot takes its own reference. Assigning over it drops the object held before, and a null
    // info leaves the slot empty.
    t_errorSlot = ComPtr<IErrorInfo>::Share(info);
    return S_OK;
}

HRESULT GetErrorInfo(DWORD, IErrorInfo** info)
{
    if (info == nullptr) {
        return E_INVALIDARG;
    }
    *info = t_errorSlot.Detach();
    return *info == nullptr ? S_FALSE : S_OK;
}
