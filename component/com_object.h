// Pieces shared by the component's COM objects.
#pragma once

#include <atomic>

#include "platform/oaidl.h"

namespace vellumir::store {

// The reference count of an object that deletes itself at zero.
class RefCount {
public:
    ULONG Increment() noexcept { return ++m_count; }
    ULONG Decrement() noexcept { return --m_count; }

private:
    std::atomic<ULONG> m_count{1};
};

// IDispatch for interfaces that are called directly: the store publishes no type information
// for them, so late-bound calls are not served.
template <class Interface>
class DirectCallsOnly : public Interface {
public:
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info != nullptr) {
            *info = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

protected:
    ~DirectCallsOnly() = default;
};

}  // namespace vellumir::store
