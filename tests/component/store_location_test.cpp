// The component names the directory of its store, and an import run uses it: from the home
// directory, the default store in it is passed over while the export beside it is imported;
// from inside the store, the run is refused before anything is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/com_ptr.h"
#include "platform/objbase.h"
#include "store/com_error.h"
#include "store/holders.h"
#include "store/store_commit.h"
#include "store/store_location.h"
#include "tests/component/store_files.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/recording_engine.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/stdout_capture.h"

using ::testing::HasSubstr;
using namespace store_files;

namespace {

// A user whose home directory holds the store at its default place, ~/Maildir, with one
// message in it, and an export beside it.
class DefaultStoreInHome : public testing::Test {
protected:
    DefaultStoreInHome()
    {
        tree.File("home/Maildir/folders/INBOX/.maildir/cur/1:2,S", "Subject: stored\r\n\r\n");
        tree.Dir("home/Maildir/folders/INBOX/.maildir/new");
        tree.Dir("home/Maildir/folders/INBOX/.maildir/tmp");
        tree.File("home/Export/Inbox/m.eml", "Subject: exported\r\n\r\n");
    }
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override
    {
        g_folderManager = OEFolderManagerWrapper();
        CoUninitialize();
    }

    std::string Store() const { return tree.Path("home/Maildir"); }

    FixtureTree tree;
    ScopedVariable home{"HOME", tree.Path("home")};
    ScopedVariable config{"XDG_CONFIG_HOME", tree.Path("config")};
    ScopedVariable store{"VELLUMIR_STORE", std::nullopt};
    ScopedVariable sentItems{"VELLUMIR_SENT_ITEMS", std::nullopt};
    RecordingEngine engine;
};

TEST_F(DefaultStoreInHome, TheFolderManagerNamesTheStoreWithoutOpeningIt)
{
    struct Case {
        const char* reason;
        std::optional<std::string> setting;  // VELLUMIR_STORE; none for the default
        std::string directory;               // relative to the tree
    };
    const Case cases[] = {
        {"the default, in the home directory", std::nullopt, "home/Maildir"},
        {"a setting in UTF-8", tree.Path("St\xC3\xB6re-\xD0\x9F"), "St\xC3\xB6re-\xD0\x9F"},
        {"a setting with bytes that are no UTF-8", tree.Path("st\xFF\xE2\x82re"), "st\xFF\xE2\x82re"},
    };
    const auto before = Snapshot(tree.Root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const ScopedVariable setting("VELLUMIR_STORE", c.setting);
        ComPtr<IOEFolderManager> manager;
        ASSERT_EQ(
            CoCreateInstance(CLSID_OEFolderManager, nullptr, CLSCTX_ALL, IID_IOEFolderManager, manager.ReceiveVoid()),
            S_OK);
        ComPtr<IStoreLocation> location;
        ASSERT_EQ(manager->QueryInterface(IID_IStoreLocation, location.ReceiveVoid()), S_OK);
        BSTR directory = nullptr;
        ASSERT_EQ(location->GetLocalDirectory(&directory), S_OK);
        // The path the file API opens as the store's directory, byte for byte.
        EXPECT_EQ(std::u16string(directory, SysStringLen(directory)), Wide(tree.Path(c.directory)));
        SysFreeString(directory);
    }
    EXPECT_EQ(Snapshot(tree.Root()), before) << "naming the store opened it";
}

// The engine walks around the directory that GetLocalDirectory names, so the store must be
// written where it said, also when the settings change during the manager's life.
TEST_F(DefaultStoreInHome, TheNamedDirectoryIsWhereTheStoreIsWrittenWhateverTheSettingsSayLater)
{
    const ScopedVariable first("VELLUMIR_STORE", tree.Path("first"));
    ComPtr<IOEFolderManager> manager;
    ASSERT_EQ(CoCreateInstance(CLSID_OEFolderManager, nullptr, CLSCTX_ALL, IID_IOEFolderManager, manager.ReceiveVoid()),
              S_OK);
    ComPtr<IStoreLocation> location;
    ASSERT_EQ(manager->QueryInterface(IID_IStoreLocation, location.ReceiveVoid()), S_OK);
    const auto named = [&] {
        BSTR directory = nullptr;
        EXPECT_EQ(location->GetLocalDirectory(&directory), S_OK);
        const std::u16string text(directory, SysStringLen(directory));
        SysFreeString(directory);
        return text;
    };
    ASSERT_EQ(named(), Wide(tree.Path("first")));

    const ScopedVariable second("VELLUMIR_STORE", tree.Path("second"));
    EXPECT_EQ(named(), Wide(tree.Path("first")));
    ComPtr<IOEFolder> root;
    ASSERT_EQ(manager->GetFolder(0, root.Receive()), S_OK);
    BSTR name = SysAllocString(u"Archive");
    LONG id = -1;
    EXPECT_EQ(root->CreateFolder(name, &id), S_OK);
    SysFreeString(name);
    EXPECT_TRUE(IsDirectory(tree.Path("first/folders/Archive/.maildir")));
    EXPECT_FALSE(Exists(tree.Path("second")));
}

TEST_F(DefaultStoreInHome, AServerStoreNamesNoDirectory)
{
    // A server address read as a path would be a relative directory below wherever the run starts.
    for (const char* server : {"imaps://user@127.0.0.1:1", "imap://user%40example.org@localhost"}) {
        SCOPED_TRACE(server);
        const ScopedVariable setting("VELLUMIR_STORE", server);
        ComPtr<IOEFolderManager> manager;
        ASSERT_EQ(
            CoCreateInstance(CLSID_OEFolderManager, nullptr, CLSCTX_ALL, IID_IOEFolderManager, manager.ReceiveVoid()),
            S_OK);
        IStoreLocation* location = reinterpret_cast<IStoreLocation*>(1);
        EXPECT_EQ(manager->QueryInterface(IID_IStoreLocation, reinterpret_cast<void**>(&location)), E_NOINTERFACE);
        EXPECT_EQ(location, nullptr);
        // The manager's other interfaces stay.
        ComPtr<IStoreCommit> commit;
        EXPECT_EQ(manager->QueryInterface(IID_IStoreCommit, commit.ReceiveVoid()), S_OK);
    }
}

// Settings that cannot be read when the manager is made leave IStoreLocation offered, for
// GetLocalDirectory to say why. Read later, a server address is still no directory to walk around.
TEST_F(DefaultStoreInHome, AServerStoreNamedOnlyAfterTheManagerWasMadeNamesNoDirectory)
{
    tree.File("config/vellumir/store.conf", "stroe=imaps://user@127.0.0.1:1\n");
    ComPtr<IOEFolderManager> manager;
    ASSERT_EQ(CoCreateInstance(CLSID_OEFolderManager, nullptr, CLSCTX_ALL, IID_IOEFolderManager, manager.ReceiveVoid()),
              S_OK);
    ComPtr<IStoreLocation> location;
    ASSERT_EQ(manager->QueryInterface(IID_IStoreLocation, location.ReceiveVoid()), S_OK);
    BSTR directory = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(location->GetLocalDirectory(&directory), E_INVALIDARG);
    EXPECT_EQ(directory, nullptr);

    tree.File("config/vellumir/store.conf", "store=imaps://user@127.0.0.1:1\n");
    directory = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(location->GetLocalDirectory(&directory), E_UNEXPECTED);
    EXPECT_EQ(directory, nullptr) << "named as a directory: " << Narrow(std::u16string(directory));
    if (directory != nullptr) {
        SysFreeString(directory);
    }
}

TEST_F(DefaultStoreInHome, ImportFromHomePassesOverTheStoreAndImportsTheExport)
{
    std::string log;
    {
        const StdoutCapture capture;
        engine.Run(Wide(tree.Path("home")));
        log = capture.Text();
    }

    EXPECT_THAT(log, HasSubstr("Skipping " + Store() + ": it holds the message store\n"));
    for (const auto& [directory, progress] : engine.FinalRows()) {
        EXPECT_TRUE(progress == u"Done" || directory == u"Analyzing...")
            << Narrow(directory) << ": " << Narrow(progress);
    }
    EXPECT_EQ(engine.FindRow(Wide(Store())), nullptr);
    EXPECT_EQ(List(Store() + "/folders"), (std::vector<std::string>{"Export", "INBOX"}));
    EXPECT_EQ(NewMessages(Store() + "/folders/Export/Inbox/.maildir"),
              std::vector<std::string>{"Subject: exported\r\n\r\n"});
    EXPECT_EQ(List(Store() + "/folders/INBOX/.maildir/new"), std::vector<std::string>{});
}

TEST_F(DefaultStoreInHome, ImportFromInsideTheStoreIsRefusedAndChangesNothing)
{
    const std::string chosen = Store() + "/folders";
    const auto before = Snapshot(tree.Root());

    std::optional<com_error> failure;
    try {
        engine.Run(Wide(chosen));
    } catch (const com_error& error) {
        failure = error;
    }

    ASSERT_TRUE(failure) << "the run went ahead";
    BSTR description = failure->Description();
    EXPECT_EQ(std::u16string(description, SysStringLen(description)),
              Wide("The directory " + chosen + " lies inside the message store " + Store() +
                   ": choose a directory outside the store to import from"));
    SysFreeString(description);
    g_folderManager = OEFolderManagerWrapper();
    EXPECT_EQ(Snapshot(tree.Root()), before);
}

}  // namespace
