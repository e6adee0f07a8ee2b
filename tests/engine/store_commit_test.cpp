// A store that holds messages back is asked to commit them once the import is over, while the
// run can still report a failure; one that does not offer the commit is left alone.
#include "tests/engine/engine_test.h"

namespace engine_test {
namespace {

struct CommitCase {
    const char* name;
    bool offered;
    std::optional<std::int32_t> stopAtPosition;
    std::vector<std::string> expectedCalls;
};

void PrintTo(const CommitCase& scenario, std::ostream* out) { *out << scenario.name; }

class StoreCommit : public EngineTest, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(StoreCommit, FollowsTheLastMessageOfFinishedAndStoppedRuns)
{
    const CommitCase& scenario = GetParam();
    tree.File("A/1.eml", "one");
    tree.File("A/2.eml", "two");
    if (scenario.offered) {
        store.OfferCommit();
    }
    engine.stopAtPosition = scenario.stopAtPosition;

    Run(tree.WideRoot());

    std::vector<std::string> storeCalls;
    for (const std::string& call : store.Calls()) {
        if (call.rfind("CreateMessage", 0) == 0 || call == "Commit()") {
            storeCalls.push_back(call);
        }
    }
    EXPECT_THAT(storeCalls, ElementsAreArray(scenario.expectedCalls));
    EXPECT_TRUE(g_folderManager.IsEmpty());
    ExpectBalanced();
}

// Positions: the root's entry A is 1, A's two messages 2 and 3 (its "." and ".." come first).
INSTANTIATE_TEST_SUITE_P(
    Runs, StoreCommit,
    ::testing::Values(
        CommitCase{"Finished", true, std::nullopt, {"CreateMessage(A, 0)", "CreateMessage(A, 0)", "Commit()"}},
        CommitCase{"StoppedAfterOneMessage", true, 4, {"CreateMessage(A, 0)", "Commit()"}},
        CommitCase{"StoppedBeforeAnyMessage", true, 1, {"Commit()"}},
        CommitCase{"NotOffered", false, std::nullopt, {"CreateMessage(A, 0)", "CreateMessage(A, 0)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, FailedCommitFailsTheRunWithTheStoresDescription)
{
    tree.File("A/1.eml", "one");
    store.OfferCommit();
    constexpr HRESULT kDiskTrouble = MakeHResult(0x8007001Fu);
    store.Fail({"Commit", kDiskTrouble, 0, u"Cannot store 1 message: Input/output error"});

    const std::optional<com_error> error = RunExpectingFailure(tree.WideRoot());

    ASSERT_TRUE(error) << "a commit failure was reported as a finished run";
    EXPECT_EQ(error->Error(), kDiskTrouble);
    ASSERT_NE(error->ErrorInfo(), nullptr);
    EXPECT_EQ(Wide(error->what()), u"Cannot store 1 message: Input/output error");
    EXPECT_EQ(store.Calls().back(), "Commit()");
    g_folderManager = OEFolderManagerWrapper();
    ExpectBalanced();
}

}  // namespace
}  // namespace engine_test
