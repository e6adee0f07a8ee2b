// Type libraries: the names and dispatch identifiers of a component's interfaces.
//
// A component describes its library once, in-process, with RegisterTypeLibInProcess (a
// library that is loaded from the class registry does so while it loads). LoadRegTypeLib finds
// a library among those registered in this process first; otherwise it loads the library that
// the class registry on disk names under
//     typelib/{LIBID}/<major>.<minor>/<locale>      (numbers in lower-case hex: 2.5/0, 1.a/409)
// and looks again. There is one registry per process: a loaded library reaches the program's
// copy of these functions when the program exports its symbols (ENABLE_EXPORTS).
#pragma once

#include <string>
#include <vector>

#include "platform/oaidl.h"

using MEMBERID = DISPID;

// The description of one interface.
struct ITypeInfo : IUnknown {
    // Maps names[0], a member name (compared without regard to ASCII case), to its DISPID.
    // Further names would be parameter names, which these descriptions do not hold. Names not
    // found give DISPID_UNKNOWN in their place and DISP_E_UNKNOWNNAME.
    virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;

protected:
    ~ITypeInfo() = default;
};

struct ITypeLib : IUnknown {
    // The description of the interface guid; TYPE_E_ELEMENTNOTFOUND when the library has none.
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;

protected:
    ~ITypeLib() = default;
};

inline constexpr IID IID_ITypeInfo{0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ITypeLib{0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr const IID& InterfaceIid(InterfaceTag<ITypeInfo>) { return IID_ITypeInfo; }
constexpr const IID& InterfaceIid(InterfaceTag<ITypeLib>) { return IID_ITypeLib; }

inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeHResult(0x8002801Du);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHResult(0x8002802Bu);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeHResult(0x80029C4Au);

struct TypeLibMember {
    std::u16string name;
    DISPID id;
};

struct TypeLibInterface {
    IID iid;
    std::u16string name;
    std::vector<TypeLibMember> members;
};

struct TypeLibDescription {
    GUID libid;
    WORD majorVersion;
    WORD minorVersion;
    LCID locale;
    std::u16string name;
    std::vector<TypeLibInterface> interfaces;
};

// Registers (or replaces) the library with this identifier, version and locale in this process.
HRESULT RegisterTypeLibInProcess(const TypeLibDescription& library);
// Removes it again; objects already handed out keep working. E_INVALIDARG when not registered.
HRESULT RevokeTypeLibInProcess(REFGUID libid, WORD majorVersion, WORD minorVersion, LCID locale);

// The library with exactly this identifier, version and locale; *library carries a reference.
// TYPE_E_LIBNOTREGISTERED when neither this process nor the class registry has it,
// TYPE_E_CANTLOADLIBRARY when the library the registry names cannot be loaded.
HRESULT LoadRegTypeLib(REFGUID libid, WORD majorVersion, WORD minorVersion, LCID locale, ITypeLib** library);
