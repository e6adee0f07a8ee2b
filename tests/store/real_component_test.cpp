// The holders and com_error with the real store component, loaded by class identifier from the
// build tree's class registry: its events reach the holders' handlers with their arguments in
// order, its type library names the DISPIDs the sinks dispatch, and its error objects reach
// com_error across the library boundary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "platform/typelib.h"
#include "store/com_error.h"
#include "store/store_commit.h"
#include "store/string_conversions.h"
#include "tests/store/recording_sinks.h"

namespace store_test {
namespace {

class RealComponent : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vellumir-store-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        setenv("VELLUMIR_STORE", (m_folder / "Maildir").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
        setenv("VELLUMIR_COM_REGISTRY", TEST_COM_REGISTRY, 1);
    }
    void TearDown() override
    {
        unsetenv("VELLUMIR_STORE");
        std::filesystem::remove_all(m_folder);
    }

    // The folder with this ID, in a holder of the given kind.
    template <class Holder = OEFolderWrapper>
    static Holder Folder(const OEFolderManagerWrapper& manager, LONG id)
    {
        IOEFolder* folder = nullptr;
        EXPECT_EQ(manager->GetFolder(id, &folder), S_OK);
        Holder holder(folder);
        if (folder != nullptr) {
            folder->Release();
        }
        return holder;
    }

    static LONG CreateFolder(const OEFolderWrapper& parent, const char16_t* name)
    {
        BSTR text = WideToBstr(name);
        LONG id = -1;
        EXPECT_EQ(parent->CreateFolder(text, &id), S_OK);
        SysFreeString(text);
        return id;
    }

    static HRESULT CreateMessage(const OEFolderWrapper& folder, const char16_t* source)
    {
        BSTR text = WideToBstr(source);
        IOEMessage* message = nullptr;
        const HRESULT hr = folder->CreateMessage(text, 0, &message);
        SysFreeString(text);
        if (message != nullptr) {
            message->Release();
        }
        return hr;
    }

    std::filesystem::path m_folder;
};

TEST_F(RealComponent, HoldersHearItsEventsWithTheirArgumentsInOrder)
{
    RecordingFolderManagerWrapper manager;
    manager.CreateInstance();
    const OEFolderWrapper root = Folder(manager, 0);
    const LONG work = CreateFolder(root, u"Work");
    ASSERT_GT(work, 0);
    EXPECT_EQ(manager.calls, std::vector<std::string>{"OnFolderCreated(" + std::to_string(work) + ")"});

    RecordingFolderWrapper folder = Folder<RecordingFolderWrapper>(manager, work);
    folder.calls.clear();
    ASSERT_EQ(CreateMessage(folder, u"Subject: hello\r\n\r\nbody\r\n"), S_OK);
    EXPECT_TRUE(folder.calls.empty()) << "a message is announced once it is stored";
    IStoreCommit* commit = nullptr;
    ASSERT_EQ(manager->QueryInterface(IID_IStoreCommit, reinterpret_cast<void**>(&commit)), S_OK);
    EXPECT_EQ(commit->Commit(), S_OK);
    commit->Release();

    ASSERT_EQ(folder.calls.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(folder.calls[0], match, std::regex(R"(OnNewMessage\((-?\d+)\))")));
    ASSERT_EQ(manager.calls.size(), 2u);
    EXPECT_EQ(manager.calls[1], "OnNewMessage(" + std::to_string(work) + "," + match[1].str() + ")")
        << "the folder comes first, the message second";
}

TEST_F(RealComponent, ItsTypeLibraryNamesTheDispidsTheSinksDispatch)
{
    struct Case {
        bool folderSink;
        const char16_t* name;
        std::string handlerPrefix;
    };
    const Case cases[] = {
        {true, u"OnNewMessage", "OnNewMessage("},
        {true, u"OnMessageDeleted", "OnMessageDeleted("},
        {true, u"OnDeletion", "OnDeletion("},
        {true, u"OnMessageUnreadChange", "OnMessageUnreadChange("},
        {false, u"OnFolderCreated", "OnFolderCreated("},
        {false, u"OnFolderDeleted", "OnFolderDeleted("},
        {false, u"OnFolderRenamed", "OnFolderRenamed("},
        {false, u"OnFolderMoved", "OnFolderMoved("},
        {false, u"OnFolderUnreadChanged", "OnFolderUnreadChanged("},
        {false, u"OnNewMessage", "OnNewMessage("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handlerPrefix + (c.folderSink ? " on the folder sink" : " on the folder-manager sink"));
        RecordingFolderWrapper folder;
        RecordingFolderManagerWrapper manager;
        IDispatch* sink = c.folderSink ? static_cast<IDispatch*>(static_cast<IOEFolderEvents*>(&folder))
                                       : static_cast<IDispatch*>(static_cast<IOEFolderManagerEvents*>(&manager));
        LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
        DISPID id = DISPID_UNKNOWN;
        ASSERT_EQ(sink->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id), S_OK);

        VARIANTARG arguments[2];
        for (VARIANTARG& argument : arguments) {
            VariantInit(&argument);
            argument.vt = VT_I4;
            argument.lVal = 1;
        }
        UINT count = c.handlerPrefix == "OnDeletion(" ? 0 : 1;
        if (c.handlerPrefix == "OnMessageUnreadChange(" || (!c.folderSink && c.handlerPrefix == "OnNewMessage(")) {
            count = 2;
        }
        DISPPARAMS params{arguments, nullptr, count, 0};
        EXPECT_EQ(sink->Invoke(id, IID_IUnknown, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
        const std::vector<std::string>& calls = c.folderSink ? folder.calls : manager.calls;
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(calls[0].starts_with(c.handlerPrefix)) << calls[0];
    }
}

TEST_F(RealComponent, ItsErrorObjectReachesComError)
{
    OEFolderManagerWrapper manager;
    manager.CreateInstance();
    const OEFolderWrapper inbox = Folder(manager, 0);
    const HRESULT hr = CreateMessage(inbox, u"Subject: \u4E00\r\n\r\n");
    ASSERT_TRUE(FAILED(hr));
    try {
        RaiseErrorAfterCall(hr, inbox.GetInterfacePtr(), IID_IOEFolder);
        ADD_FAILURE() << "nothing was raised";
    } catch (const com_error& failure) {
        EXPECT_EQ(failure.Error(), hr);
        ASSERT_NE(failure.ErrorInfo(), nullptr);
        BSTR description = failure.Description();
        EXPECT_STREQ(failure.what(), BstrToMultiByte(description).c_str());
        SysFreeString(description);
        EXPECT_NE(std::string(failure.what()), com_error(hr).what()) << "the component's text, not the system's";
    }
    manager = OEFolderManagerWrapper();
}

}  // namespace
}  // namespace store_test
