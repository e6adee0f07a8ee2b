// The library's entry points: the class object for CLSID_OEFolderManager, and the description
// of the type library "Tarnwick" 2.5, registered in the process as soon as the library loads.
#include <cstdio>
#include <new>

#include "component/oe_objects.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/typelib.h"
#include "platform/unknwn.h"

namespace vellumir::component {

namespace {

class FolderManagerFactory final : public ComObject<ComInterfaces<ComInterface<IClassFactory>>, IClassFactory> {
public:
    static ComPtr<IClassFactory> Create() { return ComPtr<IClassFactory>::Adopt(new FolderManagerFactory()); }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        try {
            // The store is opened at the first call, so that a store that cannot be used is
            // reported with error information the caller can show.
            return FolderManager::Create()->QueryInterface(riid, object);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    // The library stays loaded for the life of the process, so there is nothing to lock.
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    FolderManagerFactory() = default;
    ~FolderManagerFactory() override = default;
};

TypeLibDescription TarnwickLibrary()
{
    return TypeLibDescription{
        LIBID_Tarnwick,
        TarnwickMajorVersion,
        TarnwickMinorVersion,
        0,
        u"Tarnwick",
        {
            {IID_IOEFolderEvents,
             u"IOEFolderEvents",
             {{u"OnNewMessage", 1}, {u"OnMessageDeleted", 2}, {u"OnDeletion", 3}, {u"OnMessageUnreadChange", 4}}},
            {IID_IOEFolderManagerEvents,
             u"IOEFolderManagerEvents",
             {{u"OnFolderCreated", 1},
              {u"OnFolderDeleted", 2},
              {u"OnFolderRenamed", 3},
              {u"OnFolderMoved", 4},
              {u"OnFolderUnreadChanged", 5},
              {u"OnNewMessage", 6}}},
        },
    };
}

// Runs while the library loads: whoever loaded it through the type-library registry looks for
// the library in the process right afterwards.
__attribute__((constructor)) void RegisterTarnwickLibrary()
{
    HRESULT hr = E_OUTOFMEMORY;
    try {
        hr = RegisterTypeLibInProcess(TarnwickLibrary());
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "vellumir store: cannot register the type library Tarnwick 2.5 (0x%08X)\n",
                     static_cast<unsigned>(hr));
    }
}

}  // namespace

}  // namespace vellumir::component

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    using namespace vellumir::component;
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (clsid != CLSID_OEFolderManager) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    try {
        return FolderManagerFactory::Create()->QueryInterface(riid, object);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
