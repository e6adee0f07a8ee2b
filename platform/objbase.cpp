/*
 * Keeps a per-thread initialisation count and a process-wide table of class objects registered by
 * clsid. CoCreateInstance asks CoGetClassObject for the class object, which looks in the table
 * first and then in the on-disk registry. It then creates the instance through IClassFactory. The
 * table holds one reference to each registered factory, taken when the class is registered and
 * released when it is revoked.
 */
#include "platform/objbase.h"

#include <mutex>
#include <vector>

#include "platform/class_registry.h"
#include "platform/com_ptr.h"

namespace {

// The count is per thread, so one thread's CoInitialize does not let another thread call
// CoGetClassObject.
thread_local int t_initCount = 0;

struct RegisteredClass {
    DWORD cookie;
    CLSID clsid;
    IUnknown* factory;
};

// Classes registered in this process; shared by all threads like the platform's class table.
struct ClassTable {
    std::mutex lock;
    std::vector<RegisteredClass> classes;
    // Cookies start at 1 and grow by one with each registration.
    DWORD nextCookie = 1;
};

ClassTable& Classes()
{
    static ClassTable table;
    return table;
}

IUnknown* FindRegisteredFactory(REFCLSID clsid)
{
    ClassTable& table = Classes();
    std::lock_guard guard(table.lock);
    for (const RegisteredClass& entry : table.classes) {
        // When a clsid is registered more than once, the first entry wins. The AddRef under the
        // lock keeps the factory alive even if it is revoked right after.
        if (entry.clsid == clsid) {
            entry.factory->AddRef();
            return entry.factory;
        }
    }
    return nullptr;
}

}  // namespace

HRESULT CoInitialize(LPVOID) { return t_initCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize()
{
    if (t_initCount > 0) {
        // Extra calls are ignored, so the count never goes negative.
        --t_initCount;
    }
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, CLSCTX, DWORD, LPDWORD cookie)
{
    if (factory == nullptr || cookie == nullptr) {
        return E_INVALIDARG;
    }
    ClassTable& table = Classes();
    std::lock_guard guard(table.lock);
    factory->AddRef();
    *cookie = table.nextCookie++;
    table.classes.push_back({*cookie, clsid, factory});
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    IUnknown* factory = nullptr;
    {
        ClassTable& table = Classes();
        std::lock_guard guard(table.lock);
        for (auto it = table.classes.begin(); it != table.classes.end(); ++it) {
            if (it->cookie == cookie) {
                factory = it->factory;
                table.classes.erase(it);
                break;
            }
        }
    }
    if (factory == nullptr) {
        return E_INVALIDARG;
    }
    // Release happens outside the lock, so code it triggers can use this table without blocking on
    // the mutex.
    factory->Release();
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, CLSCTX, LPVOID, REFIID riid, LPVOID* object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // *object is already null here, so the caller sees a null pointer on every failure path.
    if (t_initCount == 0) {
        return CO_E_NOTINITIALIZED;
    }
    IUnknown* factory = FindRegisteredFactory(clsid);
    if (factory == nullptr) {
        const HRESULT hr = GetClassObjectFromRegistry(clsid, reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) {
            return hr;
        }
    }
    // QueryInterface takes its own reference when it succeeds, so the reference from the lookup is
    // dropped in either case.
    const HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, CLSCTX context, REFIID riid, LPVOID* object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    ComPtr<IUnknown> classObject;
    if (const HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IUnknown, classObject.ReceiveVoid());
        FAILED(hr)) {
        return hr;
    }
    ComPtr<IClassFactory> factory;
    // The class object is fetched as IUnknown and then converted, so a class object without
    // IClassFactory fails here with the error that As reports.
    if (const HRESULT hr = classObject.As(factory); FAILED(hr)) {
        return hr;
    }
    return factory->CreateInstance(outer, riid, object);
}
