/*
 * Keeps a process-wide list of type-library descriptions behind a mutex and serves component
 * objects over them. Registering copies a description into a shared_ptr and replaces any entry
 * with the same libid, version and locale. LoadRegTypeLib searches that list first. Failing that,
 * it loads the library the class registry names and searches again, relying on the load to
 * register the description. TypeLib and TypeInfo objects hold the shared_ptr, so a description
 * stays alive for them after it is revoked.
 */
#include "platform/typelib.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

#include "platform/class_registry.h"
#include "platform/com_object.h"

namespace {

using Library = std::shared_ptr<const TypeLibDescription>;

// Every access to libraries holds lock. Entries are unique by their four-part key, because
// registering erases any match before appending.
struct Registry {
    std::mutex lock;
    std::vector<Library> libraries;
};

// A function-local static: built on first use, with initialisation the language makes thread-safe.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

bool Matches(const TypeLibDescription& library, REFGUID libid, WORD major, WORD minor, LCID locale)
{
    return library.libid == libid && library.majorVersion == major && library.minorVersion == minor &&
           library.locale == locale;
}

// Returns a shared_ptr copy taken under the lock, so the caller may keep using the description
// after the lock drops, even if it is revoked meanwhile.
Library FindRegistered(REFGUID libid, WORD major, WORD minor, LCID locale)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    for (const Library& library : registry.libraries) {
        if (Matches(*library, libid, major, minor, locale)) {
            return library;
        }
    }
    return nullptr;
}

// Folds only A to Z, so "Count" matches "COUNT", but letters outside ASCII must match exactly.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The size check comes first because std::equal reads as many characters of other as name has.
bool SameNameIgnoringCase(const std::u16string& name, LPCOLESTR candidate)
{
    const std::u16string_view other(candidate);
    return name.size() == other.size() &&
           std::equal(name.begin(), name.end(), other.begin(),
                      [](char16_t a, char16_t b) { return FoldAscii(a) == FoldAscii(b); });
}

class TypeInfo final : public ComObject<ComInterfaces<ComInterface<ITypeInfo>>, ITypeInfo> {
public:
    // `described` points into the library that `library` keeps alive.
    TypeInfo(Library library, const TypeLibInterface& described) : m_library(std::move(library)), m_described(described)
    {
    }

    // Only names[0] is looked up. With count 3, ids becomes {its DISPID, DISPID_UNKNOWN,
    // DISPID_UNKNOWN} and the result is DISP_E_UNKNOWNNAME. With count 0 nothing is read and S_OK
    // is returned.
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override
    {
        if (names == nullptr || ids == nullptr) {
            return E_INVALIDARG;
        }
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = i == 0 ? FindMember(names[0]) : DISPID_UNKNOWN;
            if (ids[i] == DISPID_UNKNOWN) {
                hr = DISP_E_UNKNOWNNAME;
            }
        }
        return hr;
    }

private:
    // The first member whose name matches wins. A null name counts as not found.
    DISPID FindMember(LPCOLESTR name) const
    {
        if (name == nullptr) {
            return DISPID_UNKNOWN;
        }
        for (const TypeLibMember& member : m_described.members) {
            if (SameNameIgnoringCase(member.name, name)) {
                return member.id;
            }
        }
        return DISPID_UNKNOWN;
    }

    // Keeps the description that m_described refers to alive for as long as this object exists.
    Library m_library;
    const TypeLibInterface& m_described;
};

class TypeLib final : public ComObject<ComInterfaces<ComInterface<ITypeLib>>, ITypeLib> {
public:
    explicit TypeLib(Library library) : m_library(std::move(library)) {}

    // *info is set to null first, so it is null on every failure.
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override
    {
        if (info == nullptr) {
            return E_INVALIDARG;
        }
        *info = nullptr;
        for (const TypeLibInterface& described : m_library->interfaces) {
            if (described.iid == guid) {
                *info = new (std::nothrow) TypeInfo(m_library, described);
                return *info == nullptr ? E_OUTOFMEMORY : S_OK;
            }
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }

private:
    Library m_library;
};

// Lower-case hex with no leading zeros: 10 gives "a", and 0x409 gives "409".
std::string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// For example, version 1.10 with locale 0x409 gives "typelib/<guid>/1.a/409".
std::string RegistryEntry(REFGUID libid, WORD major, WORD minor, LCID locale)
{
    return "typelib/" + GuidToRegistryString(libid) + "/" + Hex(major) + "." + Hex(minor) + "/" + Hex(locale);
}

// On allocation failure *result is null and E_OUTOFMEMORY is returned.
HRESULT Hand(Library library, ITypeLib** result)
{
    *result = new (std::nothrow) TypeLib(std::move(library));
    return *result == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

// The copy is made before the lock is taken. Registering under an existing key replaces that
// entry.
HRESULT RegisterTypeLibInProcess(const TypeLibDescription& library)
{
    try {
        auto copy = std::make_shared<const TypeLibDescription>(library);
        Registry& registry = TheRegistry();
        std::lock_guard guard(registry.lock);
        std::erase_if(registry.libraries, [&](const Library& known) {
            return Matches(*known, library.libid, library.majorVersion, library.minorVersion, library.locale);
        });
        registry.libraries.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// E_INVALIDARG when no entry matched. Objects already handed out hold their own shared_ptr and
// keep working.
HRESULT RevokeTypeLibInProcess(REFGUID libid, WORD major, WORD minor, LCID locale)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    const auto removed = std::erase_if(
        registry.libraries, [&](const Library& known) { return Matches(*known, libid, major, minor, locale); });
    return removed == 0 ? E_INVALIDARG : S_OK;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID locale, ITypeLib** library)
{
    if (library == nullptr) {
        return E_INVALIDARG;
    }
    *library = nullptr;
    try {
        if (Library known = FindRegistered(libid, major, minor, locale)) {
            return Hand(std::move(known), library);
        }
        const std::optional<std::string> path = LookUpRegistryEntry(RegistryEntry(libid, major, minor, locale));
        if (!path) {
            return TYPE_E_LIBNOTREGISTERED;
        }
        void* handle = nullptr;
        // A non-empty string from LoadRegisteredLibrary means the load failed.
        if (!LoadRegisteredLibrary(*path, &handle).empty()) {
            return TYPE_E_CANTLOADLIBRARY;
        }
        // Loading the library registered it, unless the registry named the wrong library.
        if (Library loaded = FindRegistered(libid, major, minor, locale)) {
            return Hand(std::move(loaded), library);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Reached when the load succeeded but did not register a library with this exact key.
    return TYPE_E_LIBNOTREGISTERED;
}
