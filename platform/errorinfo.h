// Error objects: the rich description a component leaves on its thread after a failed call.
//
// A failing object fills an error object (CreateErrorInfo, then the ICreateErrorInfo setters)
// and publishes it for the calling thread with SetErrorInfo; the caller, having checked
// ISupportErrorInfo, takes it with GetErrorInfo, which hands over the reference and clears the
// thread's slot. The slot is per thread and holds one reference of its own.
//
// There is one slot per thread in the whole process: a loaded library reaches the program's
// copy of these functions when the program exports its symbols (ENABLE_EXPORTS).
#pragma once

#include "platform/oleauto.h"
#include "platform/unknwn.h"

struct IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* guid) = 0;
    // The texts are new BSTRs owned by the caller; null when the text was never set.
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

protected:
    ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT SetGUID(REFGUID guid) = 0;
    // The texts are copied; a null text clears it.
    virtual HRESULT SetSource(LPOLESTR source) = 0;
    virtual HRESULT SetDescription(LPOLESTR description) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD helpContext) = 0;

protected:
    ~ICreateErrorInfo() = default;
};

inline constexpr IID IID_IErrorInfo{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ICreateErrorInfo{0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
constexpr const IID& InterfaceIid(InterfaceTag<IErrorInfo>) { return IID_IErrorInfo; }
constexpr const IID& InterfaceIid(InterfaceTag<ICreateErrorInfo>) { return IID_ICreateErrorInfo; }

// A new, empty error object that answers both ICreateErrorInfo and IErrorInfo; *info carries
// one reference. E_OUTOFMEMORY (and null) when it cannot be made.
HRESULT CreateErrorInfo(ICreateErrorInfo** info);

// Replaces the calling thread's error object with info (null clears it), taking a reference.
HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info);

// Hands the calling thread's error object to the caller, who releases it, and clears the slot.
// S_FALSE and null when there is none.
HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info);
