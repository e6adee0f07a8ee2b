// The IDispatch part of the component's dual interfaces.
#pragma once

#include "platform/oaidl.h"

namespace vellumir::component {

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
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

protected:
    ~DirectCallsOnly() = default;
};

}  // namespace vellumir::component
