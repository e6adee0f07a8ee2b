/*
 * Tests the COM runtime around class creation: per-thread CoInitialize counting, and how
 * CoCreateInstance and CoGetClassObject find a class. They look first among class objects
 * registered in the process with CoRegisterClassObject, then in registry folders on disk, where an
 * entry is a file named after the CLSID's braced text under clsid/ whose first line names the
 * library to load. ComTest points the folder list, an environment variable of colon-separated
 * paths, at temporary folders and restores it afterwards. CountingFactory lets each test check
 * that every reference taken on a registered factory is given back and that every product is
 * deleted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/class_registry.h"
#include "platform/com_object.h"
#include "platform/objbase.h"
#include "tests/platform/platform_test_support.h"
#include "tests/platform/test_component.h"

namespace {

constexpr CLSID CLSID_InProcessTest{0x5C1E7A20, 0x2B6D, 0x4F0E, {0x9A, 0x31, 0x7D, 0x52, 0x0C, 0x44, 0xE8, 0x19}};

// A class factory on the test's stack that counts the references it is given and the objects it
// makes, so that a test sees every reference balanced.
class CountingFactory final : public IClassFactory {
public:
    // Answers IUnknown and IClassFactory with itself and adds a reference; anything else nulls the
    // out pointer.
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts only go up and down and never delete anything, since the factory lives on the
    // test's stack. The runtime must balance them before the factory goes.
    ULONG AddRef() override { return static_cast<ULONG>(++m_references); }
    ULONG Release() override { return static_cast<ULONG>(--m_references); }
    // Nulls the out pointer first so every refusal leaves it null, refuses an outer object, and
    // makes a Product only for IID_IUnknown. The Product comes with one reference, which the
    // caller's Release removes, deleting it.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        if (riid != IID_IUnknown) {
            return E_NOINTERFACE;
        }
        ++m_created;
        *object = static_cast<IUnknown*>(new Product(m_live));
        return S_OK;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

    int References() const { return m_references; }
    int Created() const { return m_created; }
    int LiveObjects() const { return m_live; }

private:
    // Counts only how many are alive; its references are the object base's.
    class Product final : public ComObject<ComInterfaces<ComInterface<IUnknown>>, IUnknown> {
    public:
        // Counts itself in the factory's m_live, so LiveObjects shows whether the caller's Release
        // deleted it.
        explicit Product(std::atomic<int>& live) : m_live(live) { ++m_live; }

    private:
        ~Product() override { --m_live; }

        std::atomic<int>& m_live;
    };

    // References from the runtime and callers, Products ever made, and Products still alive.
    std::atomic<int> m_references{0};
    std::atomic<int> m_created{0};
    std::atomic<int> m_live{0};
};

TEST(CoInitialize, IsCountedPerThread)
{
    // The first call on a thread gives S_OK and a repeat gives S_FALSE, leaving this thread's
    // count at 2.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);

    HRESULT first = E_FAIL;
    HRESULT second = E_FAIL;
    HRESULT afterBalance = E_FAIL;
    std::thread other([&] {
        first = CoInitialize(nullptr);
        second = CoInitialize(nullptr);
        CoUninitialize();
        CoUninitialize();
        afterBalance = CoInitialize(nullptr);
        CoUninitialize();
    });
    other.join();
    EXPECT_EQ(first, S_OK) << "another thread starts its own count";
    EXPECT_EQ(second, S_FALSE);
    EXPECT_EQ(afterBalance, S_OK) << "a balanced count starts over";

    // Count trace: 2 minus 1 is 1, so the next call gives S_FALSE and makes it 2 again. Two
    // CoUninitialize calls bring it to 0, and only then does CoInitialize give S_OK again.
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE) << "one initialisation is still open";
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

TEST(CoCreateInstance, NeedsAnInitialisedThread)
{
    // Starts non-null so the check below shows the failure clears it. This test makes no
    // CoInitialize call of its own.
    IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(CoCreateInstance(CLSID_TestComponent, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
}

// Initialises COM for one test and points the registry at folders of its own.
class ComTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // Keeps the earlier value, or the fact there was none, so TearDown can restore or unset it
        // after the test.
        const char* previous = std::getenv("VELLUMIR_COM_REGISTRY");
        m_previousRegistry = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
        // The list is colon separated and searched in order, m_first before m_second.
        UseRegistryFolders(m_first.Path() + ":" + m_second.Path());
    }
    void TearDown() override
    {
        if (m_previousRegistry) {
            ::setenv("VELLUMIR_COM_REGISTRY", m_previousRegistry->c_str(), 1);
        } else {
            ::unsetenv("VELLUMIR_COM_REGISTRY");
        }
        CoUninitialize();
    }

    static void UseRegistryFolders(const std::string& folders)
    {
        ::setenv("VELLUMIR_COM_REGISTRY", folders.c_str(), 1);
    }
    // Writes clsid/ followed by the braced GUID text. The second line is there to show that only
    // the first line is read.
    static void Register(const TempDir& folder, REFCLSID clsid, const std::string& firstLine)
    {
        folder.MakeDirectory("clsid");
        folder.WriteFile("clsid/" + GuidToRegistryString(clsid), firstLine + "\nignored second line\n");
    }
    // Only in-process servers are asked for, with no outer object.
    static HRESULT Create(REFCLSID clsid, REFIID riid, void** object)
    {
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, object);
    }

    TempDir m_first;
    TempDir m_second;
    std::optional<std::string> m_previousRegistry;
};

TEST_F(ComTest, InProcessRegistrationServesTheClassUntilRevoked)
{
    CountingFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_InProcessTest, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);

    IUnknown* object = nullptr;
    ASSERT_EQ(Create(CLSID_InProcessTest, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(factory.Created(), 1);
    // The Product's only reference was the one handed back, so releasing it deletes the Product.
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(factory.LiveObjects(), 0);

    // Revoking releases every reference the runtime held on the factory. A second revoke with the
    // same cookie is an invalid argument, and the class then has no server at all.
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.References(), 0) << "every reference taken on the factory was given back";
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    object = nullptr;
    EXPECT_EQ(Create(CLSID_InProcessTest, IID_IUnknown, reinterpret_cast<void**>(&object)), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ComTest, InProcessRegistrationPassesTheFactorysRefusalOn)
{
    CountingFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_InProcessTest, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    IUnknown* object = nullptr;
    // The factory's own refusals come back unchanged, since IID_ITestValue is not IID_IUnknown.
    EXPECT_EQ(Create(CLSID_InProcessTest, IID_ITestValue, reinterpret_cast<void**>(&object)), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // Any non-null IUnknown serves as the outer object, and the factory refuses aggregation.
    CountingFactory outer;
    EXPECT_EQ(CoCreateInstance(CLSID_InProcessTest, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.References(), 0);
}

TEST_F(ComTest, InProcessRegistrationComesBeforeTheRegistryOnDisk)
{
    // The disk entry points at a working library, yet the in-process factory is the one that makes
    // the object.
    Register(m_first, CLSID_TestComponent, TEST_COMPONENT_PATH);
    CountingFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestComponent, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    IUnknown* object = nullptr;
    ASSERT_EQ(Create(CLSID_TestComponent, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_EQ(factory.Created(), 1);
    object->Release();
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(ComTest, RegistryEntryOnDiskLoadsTheLibraryThatServesTheClass)
{
    Register(m_first, CLSID_TestComponent, TEST_COMPONENT_PATH);
    ITestValue* value = nullptr;
    // With only a disk entry, the library named on its first line is loaded and its class object
    // makes the object.
    ASSERT_EQ(Create(CLSID_TestComponent, IID_ITestValue, reinterpret_cast<void**>(&value)), S_OK);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->Value(), kTestComponentValue);
    EXPECT_EQ(value->Release(), 0u);

    IUnknown* unknown = nullptr;
    // Asked through CoCreateInstance, IID_IClassFactory is an interface of the created object,
    // which the library refuses.
    EXPECT_EQ(Create(CLSID_TestComponent, IID_IClassFactory, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE)
        << "the library's own answer comes back";
}

TEST_F(ComTest, FirstRegistryFolderHoldingTheEntryWins)
{
    Register(m_first, CLSID_TestComponent, TEST_COMPONENT_PATH);
    // m_second's entry names a library that does not exist, so success shows the lookup stopped at
    // m_first.
    Register(m_second, CLSID_TestComponent, "/nonexistent/libother.so");
    IUnknown* object = nullptr;
    ASSERT_EQ(Create(CLSID_TestComponent, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    object->Release();

    // With m_second first, its entry wins, and the missing library fails the call instead of
    // falling through to m_first.
    UseRegistryFolders(m_second.Path() + "::" + m_first.Path());
    EXPECT_EQ(Create(CLSID_TestComponent, IID_IUnknown, reinterpret_cast<void**>(&object)), CO_E_DLLNOTFOUND);

    TempDir empty;
    // An empty folder has no entry, so the search moves on to m_first.
    UseRegistryFolders(empty.Path() + ":" + m_first.Path());
    ASSERT_EQ(Create(CLSID_TestComponent, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK)
        << "a folder without the entry is passed over";
    object->Release();
}

TEST_F(ComTest, RegistryFailuresGiveTheirCodes)
{
    const struct {
        const char* reason;
        std::optional<std::string> firstLine;  // nullopt: no entry at all
        HRESULT expected;
    } cases[] = {
        {"no entry", std::nullopt, REGDB_E_CLASSNOTREG},
        {"library missing", std::string("/nonexistent/libvellumir-missing.so"), CO_E_DLLNOTFOUND},
        {"relative path is refused", std::string("libc.so.6"), CO_E_DLLNOTFOUND},
        {"empty first line", std::string(""), CO_E_DLLNOTFOUND},
        {"not a library", m_second.WriteFile("not-a-library.so", "text"), CO_E_DLLNOTFOUND},
        {"library without DllGetClassObject", std::string(TEST_NO_ENTRY_PATH), CO_E_ERRORINDLL},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh folder as the only registry folder, so no entry from another case
        // is found.
        TempDir folder;
        UseRegistryFolders(folder.Path());
        if (c.firstLine) {
            Register(folder, CLSID_TestComponent, *c.firstLine);
        }
        // Non-null at the start so each failure must clear it.
        IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
        EXPECT_EQ(Create(CLSID_TestComponent, IID_IUnknown, reinterpret_cast<void**>(&object)), c.expected) << c.reason;
        EXPECT_EQ(object, nullptr) << c.reason;
    }
}

TEST_F(ComTest, ClassObjectComesFromTheProcessBeforeTheRegistryOnDisk)
{
    Register(m_first, CLSID_TestComponent, TEST_COMPONENT_PATH);
    IClassFactory* fromDisk = nullptr;
    // CoGetClassObject loads the library and returns its class object, which then makes objects
    // itself.
    ASSERT_EQ(CoGetClassObject(CLSID_TestComponent, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&fromDisk)),
              S_OK);
    ITestValue* value = nullptr;
    ASSERT_EQ(fromDisk->CreateInstance(nullptr, IID_ITestValue, reinterpret_cast<void**>(&value)), S_OK);
    EXPECT_EQ(value->Value(), kTestComponentValue);
    value->Release();

    CountingFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestComponent, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    IClassFactory* registered = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestComponent, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&registered)),
              S_OK);
    // Once a class object is registered in the process, it is the one returned for the CLSID,
    // ahead of the disk entry.
    EXPECT_EQ(registered, &factory);
    registered->Release();
    // The one on disk still serves whoever took it before.
    ASSERT_EQ(fromDisk->CreateInstance(nullptr, IID_ITestValue, reinterpret_cast<void**>(&value)), S_OK);
    value->Release();
    fromDisk->Release();

    IUnknown* unknown = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(CoGetClassObject(CLSID_TestComponent, CLSCTX_INPROC_SERVER, nullptr, IID_ITestValue,
                               reinterpret_cast<void**>(&unknown)),
              E_NOINTERFACE)
        << "asked for an interface the class object lacks";
    EXPECT_EQ(unknown, nullptr);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.References(), 0) << "every reference taken on the class object was given back";
    // Nothing in the process or on disk serves CLSID_InProcessTest in this test.
    EXPECT_EQ(CoGetClassObject(CLSID_InProcessTest, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&unknown)),
              REGDB_E_CLASSNOTREG);
}

TEST_F(ComTest, LookUpAndLoadServeOtherEntries)
{
    m_second.MakeDirectory("typelib");
    m_second.WriteFile("typelib/lib", std::string(TEST_COMPONENT_PATH) + "\r\n");
    // LookUpRegistryEntry searches the same folder list for any relative entry name. Found only in
    // m_second, it shows the search goes past a folder without the entry.
    const std::optional<std::string> path = LookUpRegistryEntry("typelib/lib");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, TEST_COMPONENT_PATH) << "the line ends before a carriage return";
    EXPECT_FALSE(LookUpRegistryEntry("typelib/other").has_value());

    void* handle = nullptr;
    // An empty error text means the load succeeded. A relative path is refused with error text and
    // a null handle, as it is for a CLSID entry.
    EXPECT_EQ(LoadRegisteredLibrary(*path, &handle), "");
    EXPECT_NE(handle, nullptr);
    EXPECT_NE(LoadRegisteredLibrary("relative.so", &handle), "");
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(LoadRegisteredLibrary("/nonexistent/lib.so", &handle), "");
}

TEST(ClassRegistry, GuidTextIsUpperCaseWithBraces)
{
    const GUID guid{0x0B8ADD15, 0x7E5D, 0x4847, {0x9A, 0xB4, 0x3D, 0x89, 0xB8, 0x44, 0x90, 0xF4}};
    // Eight, four, four, four and twelve upper-case hex digits in braces, from the GUID's fields
    // in order; the nil GUID gives all zeros.
    EXPECT_EQ(GuidToRegistryString(guid), "{0B8ADD15-7E5D-4847-9AB4-3D89B84490F4}");
    EXPECT_EQ(GuidToRegistryString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

}  // namespace
