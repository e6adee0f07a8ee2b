// Small owners for what store calls hand back, so that nothing leaks when a call or a holder's
// connection throws: a raw interface reference until it has been put into a holder, and a BSTR.
#pragma once

#include "platform/oleauto.h"
#include "store/com_error.h"
#include "store/oe_interfaces.h"

// Owns the reference of an interface returned through an out parameter and releases it on
// every way out. A holder made from it takes a reference of its own.
template <class Interface>
class ReturnedReference {
public:
    ReturnedReference() = default;
    ReturnedReference(const ReturnedReference&) = delete;
    ReturnedReference& operator=(const ReturnedReference&) = delete;
    ~ReturnedReference()
    {
        if (m_object != nullptr) {
            m_object->Release();
        }
    }

    Interface** Receive() { return &m_object; }
    Interface* Get() const { return m_object; }

private:
    Interface* m_object = nullptr;
};

class ScopedBstr {
public:
    explicit ScopedBstr(BSTR text = nullptr) : m_text(text) {}
    ScopedBstr(const ScopedBstr&) = delete;
    ScopedBstr& operator=(const ScopedBstr&) = delete;
    ~ScopedBstr() { SysFreeString(m_text); }

    BSTR* Receive() { return &m_text; }
    BSTR Get() const { return m_text; }

private:
    BSTR m_text;
};

// Raises com_error after a failed folder or folder-manager call, with the component's error
// information for that interface.
inline void CheckFolderCall(HRESULT hr, IOEFolder* called)
{
    if (FAILED(hr)) {
        RaiseErrorAfterCall(hr, called, IID_IOEFolder);
    }
}

inline void CheckFolderManagerCall(HRESULT hr, IOEFolderManager* called)
{
    if (FAILED(hr)) {
        RaiseErrorAfterCall(hr, called, IID_IOEFolderManager);
    }
}
