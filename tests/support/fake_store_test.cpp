// The scripted store must see the faults that the engine's and the holders' tests rely on it
// to see: unbalanced references, connections left behind, failures and their error objects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errorinfo.h"
#include "platform/objbase.h"
#include "store/holders.h"
#include "tests/support/fake_store.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr HRESULT Locked = MakeHResult(0x80070005u);

TEST(FakeStore, ReportsReferencesHeldAndReleasedTooOften)
{
    fake::FakeStore store;
    IOEFolder* sentItems = store.FolderObject(fake::FakeStore::SentItemsId);

    sentItems->AddRef();
    EXPECT_THAT(store.Unbalanced(), ElementsAre("folder Sent Items: 1 references held"));
    EXPECT_EQ(store.ObjectsAlive(), 1);

    sentItems->Release();
    EXPECT_THAT(store.Unbalanced(), IsEmpty());
    sentItems->Release();
    EXPECT_THAT(store.Unbalanced(), ElementsAre("folder Sent Items: released 1 times too often"));
}

TEST(FakeStore, CountsConnectionsOfHoldersAndDeliversEventsToEach)
{
    fake::FakeStore store;
    IOEFolder* sentItems = store.FolderObject(fake::FakeStore::SentItemsId);
    {
        const OEFolderWrapper holder(sentItems);
        const OEFolderWrapper copy(holder);
        EXPECT_EQ(store.Connections(sentItems).advised, 2u);

        EXPECT_THAT(store.FireEvent(sentItems, 4, {7, 1}), ElementsAre(S_OK, S_OK));
        EXPECT_THAT(store.FireEvent(sentItems, 3, {1}), ElementsAre(DISP_E_BADPARAMCOUNT, DISP_E_BADPARAMCOUNT));
    }
    const fake::ConnectionCounts counts = store.Connections(sentItems);
    EXPECT_EQ(counts.advises, 2);
    EXPECT_EQ(counts.unadvises, 2);
    EXPECT_EQ(counts.advised, 0u);
    EXPECT_THAT(store.Unbalanced(), IsEmpty());
}

TEST(FakeStore, ScriptedFailureHitsOnlyTheNthCallAndPublishesItsDescription)
{
    fake::FakeStore store;
    store.Fail({"GetName", Locked, 2, u"locked"});
    IOEFolder* sentItems = store.FolderObject(fake::FakeStore::SentItemsId);

    BSTR name = nullptr;
    EXPECT_EQ(sentItems->GetName(&name), S_OK);
    SysFreeString(name);
    EXPECT_EQ(sentItems->GetName(&name), Locked);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(sentItems->GetName(&name), S_OK);
    SysFreeString(name);

    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr;
    info->GetDescription(&description);
    EXPECT_EQ(std::u16string(description, SysStringLen(description)), u"locked");
    SysFreeString(description);
    info->Release();
    EXPECT_THAT(store.Calls(), ElementsAre("GetName(Sent Items)", "GetName(Sent Items)", "GetName(Sent Items)"));
}

TEST(FakeStore, IsCreatedThroughTheClassRegistryWhileItLives)
{
    {
        const fake::FakeStore gone;
    }
    fake::FakeStore store;
    IOEFolderManager* manager = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_OEFolderManager, nullptr, CLSCTX_ALL, IID_IOEFolderManager,
                               reinterpret_cast<void**>(&manager)),
              S_OK);
    EXPECT_EQ(store.InstancesCreated(), 1) << "the registration of a store that is gone was not revoked";
    EXPECT_EQ(store.ObjectsAlive(), 1);
    manager->Release();
    EXPECT_THAT(store.Unbalanced(), IsEmpty());
}

}  // namespace
