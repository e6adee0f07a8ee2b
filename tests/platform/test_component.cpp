// A minimal component library: one class, one interface, reference counted objects.
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "tests/platform/test_component.h"

namespace {

class TestValue final : public ComObject<ComInterfaces<ComInterface<ITestValue, IID_ITestValue>>, ITestValue> {
public:
    int Value() override { return kTestComponentValue; }
};

// The factory is static: it lives as long as the library, which stays loaded.
class Factory final : public OwnedComObject<ComInterfaces<ComInterface<IClassFactory>>, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return ComPtr<ITestValue>::Adopt(new TestValue)->QueryInterface(riid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    if (clsid != CLSID_TestComponent) {
        *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(riid, object);
}
