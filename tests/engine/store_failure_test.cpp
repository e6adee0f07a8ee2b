// A failing store call leaves the run as com_error, carrying the component's error information
// for the interface that failed, and everything the run held is released on the way out.
#include "tests/engine/engine_test.h"

namespace engine_test {
namespace {

struct FailureCase {
    const char* name;
    fake::Failure failure;
};

void PrintTo(const FailureCase& scenario, std::ostream* out) { *out << scenario.name; }

class StoreFailure : public EngineTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StoreFailure, LeavesTheRunWithTheCallsResultAndReleasesEverything)
{
    const fake::Failure& failure = GetParam().failure;
    store.AddFolder(fake::FakeStore::RootId, u"Other");
    tree.File("Sent/s.eml", "s");
    tree.File("Inbox/m.eml", "m");
    store.Fail(failure);
    const int descriptorsBefore = OpenDescriptors();

    const std::optional<com_error> error = RunExpectingFailure(tree.WideRoot());

    ASSERT_TRUE(error) << "the run did not fail";
    EXPECT_EQ(error->Error(), failure.hr);
    if (failure.description) {
        ASSERT_NE(error->ErrorInfo(), nullptr) << "raised without the failing interface's error information";
        EXPECT_EQ(Wide(error->what()), *failure.description);
    } else {
        EXPECT_EQ(error->ErrorInfo(), nullptr);
    }
    // The chosen directory was still open: its row gets no final text and no closing line.
    if (engine.rows.size() > 1) {
        EXPECT_NE(engine.rows[1].Progress(), u"Done");
        EXPECT_NE(engine.rows[1].Progress(), u"Error");
    }
    if (const std::size_t import = log.find(Processing(tree.Root())); import != std::string::npos) {
        EXPECT_EQ(log.find("Processed " + tree.Root() + " (", import), std::string::npos);
    }
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "a find or file handle was left open";
    // The run's last step did not run: the program-wide holder still holds the manager.
    EXPECT_FALSE(g_folderManager.IsEmpty());
    g_folderManager = OEFolderManagerWrapper();
    ExpectBalanced();
}

constexpr HRESULT StoreTrouble = MakeHResult(0x8004A001u);

INSTANTIATE_TEST_SUITE_P(
    Operations, StoreFailure,
    ::testing::Values(FailureCase{"GetRootFolder", {"GetFolder", StoreTrouble, 1, u"no root folder"}},
                      FailureCase{"GetSentItemsFolder", {"GetSentItemsFolder", StoreTrouble, 0, u"no sent items"}},
                      FailureCase{"GetFirstChild", {"GetFirstChild", StoreTrouble, 0, u"no first child"}},
                      FailureCase{"GetNextChild", {"GetNextChild", StoreTrouble, 0, u"no next child"}},
                      FailureCase{"GetName", {"GetName", StoreTrouble, 0, u"no name"}},
                      FailureCase{"CreateFolder", {"CreateFolder", StoreTrouble, 0, u"no new folder"}},
                      FailureCase{"GetNewFolder", {"GetFolder", StoreTrouble, 2, u"no new folder by ID"}},
                      FailureCase{"CreateMessage", {"CreateMessage", StoreTrouble, 0, u"message refused"}},
                      FailureCase{"CreateMessageWithoutErrorInformation", {"CreateMessage", E_FAIL, 0, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, FailedCreationLeavesAfterTheListWasCleared)
{
    store.Fail({"CreateInstance", E_OUTOFMEMORY, 0, std::nullopt});
    engine.rows.push_back({u"from an earlier run", {}});

    const std::optional<com_error> error = RunExpectingFailure(tree.WideRoot());

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error(), E_OUTOFMEMORY);
    EXPECT_EQ(engine.clears, 1);
    EXPECT_THAT(engine.rows, IsEmpty());
    EXPECT_TRUE(g_folderManager.IsEmpty());
    ExpectBalanced();
}

TEST_F(EngineTest, CreationThatGivesNoManagerFailsWithNullPointer)
{
    store.GiveNoInstance();

    const std::optional<com_error> error = RunExpectingFailure(tree.WideRoot());

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error(), E_POINTER);
    EXPECT_THAT(engine.rows, IsEmpty());
    EXPECT_THAT(store.Calls(), ElementsAre("CreateInstance()"));
    ExpectBalanced();
}

TEST_F(EngineTest, FailureToDisconnectDoesNotDisturbTheRun)
{
    store.Fail({"Unadvise", E_FAIL, 0, std::nullopt});
    tree.File("Inbox/m.eml", "m");

    Run(tree.WideRoot());

    EXPECT_THAT(engine.FinalRows(),
                ElementsAre(Pair(u"Analyzing...", u""), Pair(tree.WideRoot(), u"Done"), Pair(W("Inbox"), u"Done")));
    EXPECT_THAT(MessagesIn({u"Inbox"}), ElementsAre(u"m"));
    EXPECT_TRUE(g_folderManager.IsEmpty());
}

TEST_F(EngineTest, ErrorInformationIsTakenOnlyWhereTheObjectSupportsIt)
{
    store.SupportErrorInfo(false);
    store.Fail({"CreateMessage", StoreTrouble, 0, u"message refused"});
    tree.File("m.eml", "m");

    const std::optional<com_error> error = RunExpectingFailure(tree.WideRoot());

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error(), StoreTrouble);
    EXPECT_EQ(error->ErrorInfo(), nullptr);
    g_folderManager = OEFolderManagerWrapper();
    ExpectBalanced();
}

struct EmptyRootCase {
    const char* name;
    std::string entry;  // made in the chosen directory; a directory when it ends in '/'
    bool fails;
};

void PrintTo(const EmptyRootCase& scenario, std::ostream* out) { *out << scenario.name; }

class RootFolderMissing : public EngineTest, public ::testing::WithParamInterface<EmptyRootCase> {};

TEST_P(RootFolderMissing, FailsWithNullPointerAtTheFirstUse)
{
    const EmptyRootCase& scenario = GetParam();
    store.GiveNoFolderFromGetFolder(fake::FakeStore::RootId);
    if (!scenario.entry.empty()) {
        scenario.entry.back() == '/' ? (void)tree.Dir(scenario.entry) : (void)tree.File(scenario.entry, "m");
    }

    const std::optional<com_error> error = RunExpectingFailure(tree.WideRoot());

    if (scenario.fails) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Error(), E_POINTER);
        EXPECT_EQ(error->ErrorInfo(), nullptr);
        g_folderManager = OEFolderManagerWrapper();
    } else {
        EXPECT_FALSE(error);
        EXPECT_EQ(engine.rows[1].Progress(), u"Done");
    }
    EXPECT_EQ(store.MessageCount(), 0u);
    ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Entries, RootFolderMissing,
                         ::testing::Values(EmptyRootCase{"NothingToImport", "", false},
                                           EmptyRootCase{"FileNeedsTheFolder", "m.eml", true},
                                           EmptyRootCase{"SubDirectoryNeedsTheFolder", "Inbox/", true},
                                           // The redirect asks the manager, not the missing folder.
                                           EmptyRootCase{"SentNeedsOnlyTheManager", "Sent/", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, MessageObjectIsOptional)
{
    store.GiveNoMessageObject();
    tree.File("m.eml", "m");

    Run(tree.WideRoot());

    EXPECT_THAT(MessagesIn({}), ElementsAre(u"m"));
    EXPECT_EQ(log.substr(log.find("Processing")), Processing(tree.Root()) + Processed(tree.Root(), 1));
    ExpectBalanced();
}

}  // namespace
}  // namespace engine_test
