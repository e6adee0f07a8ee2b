// The holders against small connection-point containers: their connections, copies,
// assignments and destruction, COM initialisation, and their COM answers as sinks.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <thread>

#include "platform/com_object.h"
#include "platform/objbase.h"
#include "platform/typelib.h"
#include "store/com_error.h"
#include "tests/store/fake_event_source.h"
#include "tests/store/recording_sinks.h"

namespace store_test {
namespace {

IUnknown* MainInterfaceOf(OEFolderWrapper& holder) { return static_cast<IOEFolderEvents*>(&holder); }
IUnknown* MainInterfaceOf(OEFolderManagerWrapper& holder) { return static_cast<IOEFolderManagerEvents*>(&holder); }

// Runs body on a thread of its own, where COM starts uninitialised.
template <class Body>
void OnFreshThread(Body body)
{
    std::thread thread(body);
    thread.join();
}

// True when nothing on this thread holds COM initialised.
bool ComUninitialisedHere()
{
    const HRESULT hr = CoInitialize(nullptr);
    CoUninitialize();
    return hr == S_OK;
}

void ExpectBalanced(FakeFolder& folder)
{
    EXPECT_EQ(folder.references(), 1) << "only the test's own reference is left";
    EXPECT_EQ(folder.point().references(), 0);
    EXPECT_TRUE(folder.point().sinks.empty());
}

TEST(HolderConnection, ConstructionConnectsAndDestructionUndoesIt)
{
    FakeFolder folder;
    {
        OEFolderWrapper holder(&folder);
        EXPECT_FALSE(holder.IsEmpty());
        EXPECT_EQ(holder.GetInterfacePtr(), &folder);
        EXPECT_EQ(holder.operator->(), &folder);
        EXPECT_EQ(folder.point().advises, 1);
        ASSERT_EQ(folder.point().sinks.size(), 1u);
        EXPECT_EQ(folder.point().sinks.begin()->second, MainInterfaceOf(holder));
        EXPECT_EQ(folder.references(), 3) << "the held object and the connected source";
        EXPECT_EQ(folder.point().references(), 0) << "the connection point is released after Advise";
    }
    EXPECT_EQ(folder.point().unadvises, 1);
    ExpectBalanced(folder);
}

TEST(HolderConnection, ConstructionFromNullStaysEmptyAndUnconnected)
{
    OEFolderWrapper holder(static_cast<IOEFolder*>(nullptr));
    EXPECT_TRUE(holder.IsEmpty());
    OEFolderManagerWrapper manager(static_cast<IOEFolderManager*>(nullptr));
    EXPECT_TRUE(manager.IsEmpty());
}

TEST(HolderConnection, CopyMakesItsOwnConnectionAndItsDestructionUndoesOnlyThatOne)
{
    FakeFolder folder;
    {
        RecordingFolderWrapper original(&folder);
        {
            RecordingFolderWrapper copy(original);
            EXPECT_EQ(copy.GetInterfacePtr(), &folder);
            EXPECT_EQ(folder.point().advises, 2);
            EXPECT_EQ(folder.point().sinks.size(), 2u);
            folder.point().Fire(1, {8});
            EXPECT_EQ(copy.calls, std::vector<std::string>{"OnNewMessage(8)"});
        }
        EXPECT_EQ(folder.point().unadvises, 1);
        ASSERT_EQ(folder.point().sinks.size(), 1u);
        EXPECT_EQ(folder.point().sinks.begin()->second, MainInterfaceOf(original));
        original.calls.clear();
        EXPECT_EQ(folder.point().Fire(1, {9}), std::vector<HRESULT>{S_OK});
        EXPECT_EQ(original.calls, std::vector<std::string>{"OnNewMessage(9)"});
        EXPECT_EQ(folder.references(), 3);
    }
    ExpectBalanced(folder);
}

TEST(HolderAssignment, CopyAssigningAnEmptyHolderDisconnectsAndReleases)
{
    FakeFolder folder;
    OEFolderWrapper holder(&folder);
    holder = OEFolderWrapper();
    EXPECT_TRUE(holder.IsEmpty());
    EXPECT_EQ(folder.point().unadvises, 1);
    ExpectBalanced(folder);
}

TEST(HolderAssignment, MovesTheConnectionToTheNewObject)
{
    FakeFolder first;
    FakeFolder second;
    OEFolderWrapper holder(&first);
    {
        const OEFolderWrapper other(&second);
        holder = other;
    }
    ExpectBalanced(first);
    EXPECT_EQ(holder.GetInterfacePtr(), &second);
    EXPECT_EQ(second.point().advises, 2);
    ASSERT_EQ(second.point().sinks.size(), 1u);
    EXPECT_EQ(second.point().sinks.begin()->second, MainInterfaceOf(holder));
    EXPECT_EQ(second.references(), 3);
}

TEST(HolderAssignment, SelfAssignmentReconnectsOnce)
{
    FakeFolder folder;
    OEFolderWrapper holder(&folder);
    const OEFolderWrapper& same = holder;
    holder = same;
    EXPECT_EQ(folder.point().advises, 2);
    EXPECT_EQ(folder.point().unadvises, 1);
    EXPECT_EQ(folder.point().sinks.size(), 1u);
    EXPECT_EQ(folder.references(), 3);
}

TEST(HolderDisconnect, AFailedUnadviseIsIgnoredByAssignmentAndDestruction)
{
    FakeFolder folder;
    folder.script().unadvise = E_FAIL;
    {
        OEFolderWrapper holder(&folder);
        EXPECT_NO_THROW(holder = OEFolderWrapper());
        EXPECT_TRUE(holder.IsEmpty());
    }
    ExpectBalanced(folder);
    {
        OEFolderWrapper holder(&folder);
    }
    EXPECT_EQ(folder.point().unadvises, 2);
    ExpectBalanced(folder);
}

TEST(HolderDisconnect, AConnectionPointThatCannotBeFoundIsIgnoredAndNothingLeaks)
{
    FakeFolder folder;
    {
        OEFolderWrapper holder(&folder);
        folder.script().find = CONNECT_E_NOCONNECTION;
        EXPECT_NO_THROW(holder = OEFolderWrapper());
        EXPECT_TRUE(holder.IsEmpty());
        EXPECT_EQ(folder.point().unadvises, 0);
    }
    EXPECT_EQ(folder.references(), 1);
    EXPECT_EQ(folder.point().references(), 0);
}

TEST(HolderConnect, EachFailingStepRaisesItsCodeAndLeavesNothingBehind)
{
    struct Case {
        const char* name;
        ConnectionScript script;
        HRESULT expected;
    };
    const Case cases[] = {
        {"not a container", {.containerQuery = E_NOINTERFACE}, E_NOINTERFACE},
        {"container query fails otherwise", {.containerQuery = E_OUTOFMEMORY}, E_OUTOFMEMORY},
        {"container answers null", {.containerNull = true}, E_NOINTERFACE},
        {"no connection point", {.find = CONNECT_E_NOCONNECTION}, CONNECT_E_NOCONNECTION},
        {"Advise refused", {.advise = CONNECT_E_ADVISELIMIT}, CONNECT_E_ADVISELIMIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFolder folder;
        folder.script() = c.script;
        OnFreshThread([&] {
            try {
                OEFolderWrapper holder(&folder);
                ADD_FAILURE() << "nothing was raised";
            } catch (const com_error& failure) {
                EXPECT_EQ(failure.Error(), c.expected);
                EXPECT_EQ(failure.ErrorInfo(), nullptr);
            }
            EXPECT_TRUE(ComUninitialisedHere()) << "the holder's COM initialisation is balanced";
        });
        EXPECT_EQ(folder.references(), 1);
        EXPECT_EQ(folder.point().references(), 0);
        EXPECT_TRUE(folder.point().sinks.empty());
    }
}

TEST(HolderConnect, AFailedConnectOnAssignmentKeepsTheObjectUntilDestruction)
{
    FakeFolder folder;
    {
        const OEFolderWrapper connected(&folder);
        folder.script().advise = CONNECT_E_ADVISELIMIT;
        OEFolderWrapper holder;
        EXPECT_THROW(holder = connected, com_error);
        EXPECT_EQ(holder.GetInterfacePtr(), &folder);
        EXPECT_EQ(folder.point().sinks.size(), 1u);
    }
    ExpectBalanced(folder);
}

TEST(HolderComInitialisation, EveryHolderKeepsComInitialisedForItsLifetime)
{
    OnFreshThread([] {
        FakeFolder folder;
        {
            OEFolderWrapper holder;
            EXPECT_FALSE(ComUninitialisedHere());
            OEFolderWrapper copy(&folder);
            OEFolderManagerWrapper manager;
            {
                const OEFolderWrapper other(copy);
            }
            EXPECT_FALSE(ComUninitialisedHere());
        }
        EXPECT_TRUE(ComUninitialisedHere());
    });
}

TEST(HolderUse, AnEmptyHolderRaisesENoPointer)
{
    const std::string systemText = com_error(E_POINTER).what();
    auto expectNullPointer = [&](auto use) {
        try {
            use();
            ADD_FAILURE() << "nothing was raised";
        } catch (const com_error& failure) {
            EXPECT_EQ(failure.Error(), MakeHResult(0x80004003u));
            EXPECT_EQ(failure.ErrorInfo(), nullptr);
            EXPECT_EQ(failure.what(), systemText);
        }
    };
    const OEFolderWrapper folder;
    const OEFolderManagerWrapper manager;
    expectNullPointer([&] { folder->GetName(nullptr); });
    expectNullPointer([&] { manager->GetFolder(0, nullptr); });
    EXPECT_EQ(folder.GetInterfacePtr(), nullptr);
    EXPECT_TRUE(manager.IsEmpty());
}

// ---- creating the folder manager -------------------------------------------------------------

// Hands out the managers of the test one by one, or fails with a given code.
class ManagerFactory final : public OwnedComObject<ComInterfaces<ComInterface<IClassFactory>>, IClassFactory> {
public:
    HRESULT LockServer(BOOL) override { return S_OK; }
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) override
    {
        *object = nullptr;
        if (FAILED(failure)) {
            return failure;
        }
        FakeFolderManager& manager = managers.emplace_back();
        const HRESULT hr = manager.QueryInterface(riid, object);
        manager.Release();  // the instance's only reference is the one handed out
        return hr;
    }

    std::deque<FakeFolderManager> managers;
    HRESULT failure = S_OK;
};

class ManagerCreation : public testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        ASSERT_EQ(CoRegisterClassObject(CLSID_OEFolderManager, &m_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &m_cookie),
                  S_OK);
    }
    void TearDown() override
    {
        CoRevokeClassObject(m_cookie);
        CoUninitialize();
        for (FakeFolderManager& manager : m_factory.managers) {
            EXPECT_EQ(manager.references(), 0) << "every instance is released";
            EXPECT_TRUE(manager.point().sinks.empty());
        }
    }

    ManagerFactory m_factory;
    DWORD m_cookie = 0;
};

TEST_F(ManagerCreation, ARunCreatesConnectsDisconnectsAndReleases)
{
    OEFolderManagerWrapper holder;
    for (int run = 0; run < 2; ++run) {
        holder.CreateInstance();
        FakeFolderManager& manager = m_factory.managers.back();
        EXPECT_EQ(holder.GetInterfacePtr(), static_cast<IOEFolderManager*>(&manager));
        EXPECT_EQ(manager.point().advises, 1);
        EXPECT_EQ(manager.references(), 2) << "the held object and the connected source";
        holder = OEFolderManagerWrapper();
        EXPECT_TRUE(holder.IsEmpty());
        EXPECT_EQ(manager.point().unadvises, 1);
        EXPECT_EQ(manager.references(), 0);
    }
    EXPECT_EQ(m_factory.managers.size(), 2u);
}

TEST_F(ManagerCreation, ANewInstanceOnAConnectedHolderFailsAfterTakingIt)
{
    {
        OEFolderManagerWrapper holder;
        holder.CreateInstance();
        try {
            holder.CreateInstance();
            ADD_FAILURE() << "nothing was thrown";
        } catch (const com_error&) {
            ADD_FAILURE() << "a double advise is not a com_error";
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), "Cannot double advise.");
        }
        FakeFolderManager& first = m_factory.managers[0];
        FakeFolderManager& second = m_factory.managers[1];
        EXPECT_EQ(holder.GetInterfacePtr(), static_cast<IOEFolderManager*>(&second));
        EXPECT_EQ(first.references(), 1) << "still the connected source";
        EXPECT_EQ(first.point().sinks.size(), 1u);
        EXPECT_EQ(second.references(), 1);
        EXPECT_EQ(second.point().advises, 0);
    }
    EXPECT_EQ(m_factory.managers[0].point().unadvises, 1);
}

TEST_F(ManagerCreation, AFailedCreationRaisesItsCodeAndKeepsTheHolderAsItWas)
{
    OEFolderManagerWrapper holder;
    m_factory.failure = E_OUTOFMEMORY;
    try {
        holder.CreateInstance();
        ADD_FAILURE() << "nothing was raised";
    } catch (const com_error& failure) {
        EXPECT_EQ(failure.Error(), E_OUTOFMEMORY);
    }
    EXPECT_TRUE(holder.IsEmpty());
}

TEST(ManagerCreationUnregistered, RaisesClassNotRegistered)
{
    OEFolderManagerWrapper holder;
    try {
        holder.CreateInstance();
        ADD_FAILURE() << "nothing was raised";
    } catch (const com_error& failure) {
        EXPECT_EQ(failure.Error(), REGDB_E_CLASSNOTREG);
    }
    EXPECT_TRUE(holder.IsEmpty());
}

// ---- the sink's COM answers ------------------------------------------------------------------

template <class Holder>
class SinkAnswers : public testing::Test {
};

using HolderTypes = testing::Types<OEFolderWrapper, OEFolderManagerWrapper>;
TYPED_TEST_SUITE(SinkAnswers, HolderTypes);

template <class Holder>
const IID& OwnEventsIid()
{
    return std::is_same_v<Holder, OEFolderWrapper> ? IID_IOEFolderEvents : IID_IOEFolderManagerEvents;
}

template <class Holder>
const IID& OtherEventsIid()
{
    return std::is_same_v<Holder, OEFolderWrapper> ? IID_IOEFolderManagerEvents : IID_IOEFolderEvents;
}

TYPED_TEST(SinkAnswers, QueryInterfaceGivesItsPartsAndRefusesTheRest)
{
    TypeParam holder;
    IUnknown* main = MainInterfaceOf(holder);
    ISupportErrorInfo* errorPart = &holder;
    struct Case {
        const IID* iid;
        void* expected;
    };
    const Case answered[] = {{&OwnEventsIid<TypeParam>(), main},
                             {&IID_IDispatch, main},
                             {&IID_IUnknown, main},
                             {&IID_ISupportErrorInfo, errorPart}};
    for (const Case& c : answered) {
        void* object = nullptr;
        EXPECT_EQ(main->QueryInterface(*c.iid, &object), S_OK);
        EXPECT_EQ(object, c.expected);
        object = nullptr;
        EXPECT_EQ(errorPart->QueryInterface(*c.iid, &object), S_OK) << "the error part forwards";
        EXPECT_EQ(object, c.expected);
    }
    for (const IID* refused : {&OtherEventsIid<TypeParam>(), &IID_IConnectionPoint, &IID_IOEFolder}) {
        void* object = &holder;
        EXPECT_EQ(main->QueryInterface(*refused, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
    }
}

TYPED_TEST(SinkAnswers, AddRefAndReleaseAnswerTwoAndOneOnEveryCall)
{
    TypeParam holder;
    IUnknown* main = MainInterfaceOf(holder);
    ISupportErrorInfo* errorPart = &holder;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(main->AddRef(), 2u);
        EXPECT_EQ(errorPart->AddRef(), 2u);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(main->Release(), 1u);
        EXPECT_EQ(errorPart->Release(), 1u);
    }
    EXPECT_EQ(errorPart->InterfaceSupportsErrorInfo(IID_IOEFolder), S_OK);
    EXPECT_EQ(errorPart->InterfaceSupportsErrorInfo(GUID_NULL), S_OK);
}

TYPED_TEST(SinkAnswers, WithoutATypeLibraryThereIsNoTypeInformation)
{
    ITypeLib* library = nullptr;
    ASSERT_EQ(LoadRegTypeLib(LIBID_Tarnwick, TarnwickMajorVersion, TarnwickMinorVersion, 0, &library),
              TYPE_E_LIBNOTREGISTERED)
        << "this program must not find the component's type library";
    TypeParam holder;
    UINT count = 0;
    EXPECT_EQ(holder.GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&holder);
    EXPECT_EQ(holder.GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"OnNewMessage")};
    DISPID id = 0;
    EXPECT_EQ(holder.GetIDsOfNames(IID_IUnknown, names, 1, 0, &id), E_NOTIMPL);
}

TEST(SinkWithoutTypeLibrary, EventsStillArriveByDispid)
{
    FakeFolder folder;
    FakeFolderManager manager;
    RecordingFolderWrapper folderHolder(&folder);
    RecordingFolderManagerWrapper managerHolder(&manager);
    EXPECT_EQ(folder.point().Fire(4, {3, 1}), std::vector<HRESULT>{S_OK});
    EXPECT_EQ(manager.point().Fire(6, {2, 5}), std::vector<HRESULT>{S_OK});
    EXPECT_EQ(folderHolder.calls, std::vector<std::string>{"OnMessageUnreadChange(3,1)"});
    EXPECT_EQ(managerHolder.calls, std::vector<std::string>{"OnNewMessage(2,5)"});
}

}  // namespace
}  // namespace store_test
