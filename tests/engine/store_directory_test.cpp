// A store that names its directory on this machine is never walked into: its directory inside
// the chosen tree is passed over without a mark, and a chosen directory inside the store is
// refused before anything is written. A store that names none is walked as before.
#include "tests/engine/engine_test.h"

namespace engine_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string HoldsTheStore(const std::string& path) { return "Skipping " + path + ": it holds the message store\n"; }

struct StoreInTreeCase {
    const char* name;
    std::string store;                                       // the directory the store names
    std::vector<std::pair<std::string, std::string>> links;  // where a link lies, what it leads to
    std::vector<std::string> skipped;                        // the paths under which the walk meets it
};

void PrintTo(const StoreInTreeCase& scenario, std::ostream* out) { *out << scenario.name; }

class StoreInTheChosenTree : public EngineTest, public ::testing::WithParamInterface<StoreInTreeCase> {};

TEST_P(StoreInTheChosenTree, IsPassedOverWhileTheExportBesideItImports)
{
    const StoreInTreeCase& scenario = GetParam();
    tree.File("home/Maildir/folders/INBOX/.maildir/cur/1:2,S", "stored");
    tree.File("home/Export/Inbox/m.eml", "m");
    for (const auto& [link, target] : scenario.links) {
        tree.Symlink(link, target);
    }
    store.OfferLocation(W(scenario.store));

    Run(W("home"));

    EXPECT_THAT(engine.FinalRows(),
                ElementsAre(Pair(u"Analyzing...", u""), Pair(W("home"), u"Done"), Pair(W("home/Export"), u"Done"),
                            Pair(W("home/Export/Inbox"), u"Done")));
    for (const std::string& skipped : scenario.skipped) {
        EXPECT_THAT(log, HasSubstr(HoldsTheStore(N(skipped))));
        EXPECT_EQ(engine.m_entryCounts.count(W(skipped)), 0u);
    }
    EXPECT_THAT(store.FolderPaths(), ElementsAre("Sent Items", "Export", "Export/Inbox"));
    EXPECT_THAT(MessagesIn({u"Export", u"Inbox"}), ElementsAre(u"m"));
    EXPECT_EQ(store.MessageCount(), 1u);
    // The store's directory stays one entry of its parent, in both passes alike.
    EXPECT_EQ(engine.m_entryCounts.at(W("home")), 4);
    EXPECT_EQ(engine.m_totalEntries, static_cast<std::int32_t>(engine.positions.size()) - 1);
    ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Places, StoreInTheChosenTree,
                         ::testing::Values(StoreInTreeCase{"DirectlyInside", "home/Maildir", {}, {"home/Maildir"}},
                                           StoreInTreeCase{"NamedThroughALink",
                                                           "store-link",
                                                           {{"store-link", "home/Maildir"}},
                                                           {"home/Maildir"}},
                                           StoreInTreeCase{"AlsoReachedThroughALinkInTheTree",
                                                           "home/Maildir",
                                                           {{"home/Export/mail", "../Maildir"}},
                                                           {"home/Maildir", "home/Export/mail"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, StoreReachedOnlyThroughALinkIsPassedOverUnderTheLinksPath)
{
    tree.File("Maildir/folders/INBOX/.maildir/cur/1:2,S", "stored");
    tree.File("home/Export/m.eml", "m");
    tree.Symlink("home/mail", "../Maildir");
    store.OfferLocation(W("Maildir"));

    Run(W("home"));

    EXPECT_THAT(log, HasSubstr(HoldsTheStore(N("home/mail"))));
    EXPECT_EQ(engine.FindRow(W("home"))->Progress(), u"Done");
    EXPECT_EQ(engine.FindRow(W("home/mail")), nullptr);
    EXPECT_THAT(store.FolderPaths(), ElementsAre("Sent Items", "Export"));
    ExpectBalanced();
}

TEST_F(EngineTest, LinkIntoTheStoreIsPassedOver)
{
    // Walking a folder of the store would import the store's own files, and the folders made
    // for them inside it would be met again, one level deeper each time.
    tree.File("Maildir/folders/INBOX/.maildir/cur/1:2,S", "stored");
    tree.File("home/Export/m.eml", "m");
    tree.Symlink("home/Export/all", "../../Maildir/folders");
    tree.Symlink("home/Export/inbox", "../../Maildir/folders/INBOX/.maildir");
    tree.Symlink("home/Export/outside", "..");
    store.OfferLocation(W("Maildir"));

    Run(W("home"));

    for (const char* link : {"home/Export/all", "home/Export/inbox"}) {
        EXPECT_THAT(log, HasSubstr("Skipping " + N(link) + ": it lies inside the message store\n"));
    }
    EXPECT_THAT(log, HasSubstr("Skipping " + N("home/Export/outside") + ": already walked as " + N("home") + "\n"));
    EXPECT_THAT(engine.FinalRows(),
                ElementsAre(Pair(u"Analyzing...", u""), Pair(W("home"), u"Done"), Pair(W("home/Export"), u"Done")));
    EXPECT_THAT(store.FolderPaths(), ElementsAre("Sent Items", "Export"));
    EXPECT_THAT(MessagesIn({u"Export"}), ElementsAre(u"m"));
    ExpectBalanced();
}

TEST_F(EngineTest, StoreDirectoryMadeDuringTheRunIsFoundWhenItAppears)
{
    // The store makes its directory at its first write, after the analysis pass has looked.
    tree.File("home/Export/m.eml", "m");
    store.OfferLocation(W("home/Maildir"));
    engine.onRange = [&] { tree.File("home/Maildir/folders/INBOX/.maildir/cur/1:2,S", "stored"); };

    Run(W("home"));

    EXPECT_THAT(log, HasSubstr(HoldsTheStore(N("home/Maildir"))));
    EXPECT_EQ(engine.FindRow(W("home/Maildir")), nullptr);
    EXPECT_EQ(engine.FindRow(W("home"))->Progress(), u"Done");
    EXPECT_THAT(store.FolderPaths(), ElementsAre("Sent Items", "Export"));
    ExpectBalanced();
}

TEST_F(EngineTest, StoreThatNamesNoDirectoryHasItsDirectoryWalkedLikeAnyOther)
{
    tree.File("home/Maildir/folders/INBOX/.maildir/cur/1:2,S", "stored");

    Run(W("home"));

    EXPECT_THAT(log, Not(HasSubstr("Skipping")));
    EXPECT_THAT(MessagesIn({u"Maildir", u"folders", u"INBOX", u".maildir", u"cur"}), ElementsAre(u"stored"));
    EXPECT_THAT(store.Calls(), Not(::testing::Contains("GetLocalDirectory()")));
    ExpectBalanced();
}

struct InsideStoreCase {
    const char* name;
    std::string chosen;
    std::vector<std::pair<std::string, std::string>> links;
};

void PrintTo(const InsideStoreCase& scenario, std::ostream* out) { *out << scenario.name; }

class ChosenDirectoryInsideTheStore : public EngineTest, public ::testing::WithParamInterface<InsideStoreCase> {};

TEST_P(ChosenDirectoryInsideTheStore, IsRefusedBeforeAnythingIsWritten)
{
    const InsideStoreCase& scenario = GetParam();
    tree.File("Maildir/folders/INBOX/.maildir/cur/1:2,S", "stored");
    tree.Dir("Maildir/folders/INBOX/.maildir/new");
    for (const auto& [link, target] : scenario.links) {
        tree.Symlink(link, target);
    }
    store.OfferLocation(W("Maildir"));

    const std::optional<com_error> error = RunExpectingFailure(W(scenario.chosen));

    ASSERT_TRUE(error) << "a run from inside the store went ahead";
    EXPECT_EQ(error->Error(), E_INVALIDARG);
    ASSERT_NE(error->ErrorInfo(), nullptr) << "the front ends show the error object's description";
    BSTR description = error->Description();
    EXPECT_EQ(std::u16string(description, SysStringLen(description)),
              u"The directory " + W(scenario.chosen) + u" lies inside the message store " + W("Maildir") +
                  u": choose a directory outside the store to import from");
    SysFreeString(description);
    EXPECT_THAT(store.Calls(), ElementsAre("CreateInstance()", "GetLocalDirectory()"));
    EXPECT_THAT(engine.rows, IsEmpty());
    EXPECT_EQ(log, "");
    g_folderManager = OEFolderManagerWrapper();
    ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(
    Places, ChosenDirectoryInsideTheStore,
    ::testing::Values(InsideStoreCase{"TheStoreItself", "Maildir", {}},
                      InsideStoreCase{"AFolderDeepInside", "Maildir/folders/INBOX/.maildir/new", {}},
                      InsideStoreCase{"WithATrailingSlash", "Maildir/folders/", {}},
                      InsideStoreCase{"ThroughALinkFromOutside", "shortcut/INBOX", {{"shortcut", "Maildir/folders"}}},
                      InsideStoreCase{
                          "ThroughDotDotOfALinkedFolder", "inside/..", {{"inside", "Maildir/folders/INBOX"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, DirectoryBesideTheStoreOrAboveAMissingStoreIsNotRefused)
{
    struct Case {
        const char* reason;
        std::string store;
        std::string chosen;
        std::size_t rows;  // "Analyzing..." and one per directory walked
    };
    const Case cases[] = {
        {"a sibling whose name begins like the store's", "Maildir", "Maildir-old", 2},
        {"the store's parent", "Maildir", "", 4},
        {"a store that does not exist yet", "nowhere/Maildir", "nowhere", 2},
    };
    tree.File("Maildir/folders/INBOX/.maildir/cur/1:2,S", "stored");
    tree.File("Maildir-old/m.eml", "m");
    tree.Dir("nowhere");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        store.OfferLocation(W(c.store));
        EXPECT_NO_THROW(Run(W(c.chosen)));
        ASSERT_EQ(engine.rows.size(), c.rows) << log;
        EXPECT_EQ(engine.rows[1].Progress(), u"Done");
    }
    ExpectBalanced();
}

TEST_F(EngineTest, FailedLocationQueryFailsTheRunWithTheStoresDescription)
{
    tree.File("A/m.eml", "m");
    store.OfferLocation(W("Maildir"));
    constexpr HRESULT kNoSettings = MakeHResult(0x80070002u);
    store.Fail({"GetLocalDirectory", kNoSettings, 0, u"Cannot read the settings file"});

    const std::optional<com_error> error = RunExpectingFailure(tree.WideRoot());

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error(), kNoSettings);
    EXPECT_EQ(Wide(error->what()), u"Cannot read the settings file");
    EXPECT_EQ(store.MessageCount(), 0u);
    g_folderManager = OEFolderManagerWrapper();
    ExpectBalanced();
}

}  // namespace
}  // namespace engine_test
