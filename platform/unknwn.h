// The root interface of the component model.
#pragma once

#include "platform/guiddef.h"

// The identifier of an interface type, for code that asks for an interface by its type
// (ComPtr::As, the interface tables of ComObject). Each interface's header declares it once,
// beside the IID constant, as an overload that argument-dependent lookup finds:
//
//     constexpr const IID& InterfaceIid(InterfaceTag<IStoreCommit>) { return IID_IStoreCommit; }
//
// A tag, not a pointer to the interface: a pointer would convert to a base's, so an interface
// that lacks its line would silently answer with its base's identifier instead of not compiling.
template <class Interface>
struct InterfaceTag {
};

template <class Interface>
inline constexpr const IID& IidOf = InterfaceIid(InterfaceTag<Interface>{});

// Interfaces are plain abstract classes whose slot order is the interface's method order;
// like the platform's, they have no virtual destructor: objects die through Release().
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr const IID& InterfaceIid(InterfaceTag<IUnknown>) { return IID_IUnknown; }

// The class factory through which CoCreateInstance makes an instance.
struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr const IID& InterfaceIid(InterfaceTag<IClassFactory>) { return IID_IClassFactory; }
