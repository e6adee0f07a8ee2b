// Directories reached through symbolic links are walked, except a link back into the walk.
#include "tests/engine/engine_test.h"

namespace engine_test {
namespace {

struct LoopCase {
    const char* name;
    std::string link;    // where the link lies
    std::string target;  // what it leads to; "@root" stands for the chosen directory's absolute path
};

void PrintTo(const LoopCase& scenario, std::ostream* out) { *out << scenario.name; }

class LinkBackIntoTheWalk : public EngineTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LinkBackIntoTheWalk, StaysOneCountedEntryAndIsNotEntered)
{
    const LoopCase& scenario = GetParam();
    tree.File("A/m.eml", "m");
    tree.File("A/B/n.eml", "n");
    tree.Symlink(scenario.link, scenario.target == "@root" ? tree.Root() : scenario.target);

    Run(tree.WideRoot());

    EXPECT_THAT(engine.FinalRows(), ElementsAre(Pair(u"Analyzing...", u""), Pair(tree.WideRoot(), u"Done"),
                                                Pair(W("A"), u"Done"), Pair(W("A/B"), u"Done")));
    const bool inA = scenario.link.rfind('/') == 1;
    EXPECT_EQ(engine.m_entryCounts.at(W("A")), inA ? 5 : 4);
    EXPECT_EQ(engine.m_entryCounts.at(W("A/B")), inA ? 3 : 4);
    EXPECT_EQ(engine.m_entryCounts.size(), 3u) << "the link was entered in the analysis pass";
    EXPECT_THAT(store.FolderPaths(), ElementsAre("Sent Items", "A", "A/B"));
    EXPECT_THAT(MessagesIn({u"A"}), ElementsAre(u"m"));
    EXPECT_THAT(MessagesIn({u"A", u"B"}), ElementsAre(u"n"));
    ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Links, LinkBackIntoTheWalk,
                         ::testing::Values(LoopCase{"ToItsParent", "A/up", ".."},
                                           LoopCase{"ToItself", "A/self", "."},
                                           LoopCase{"ToTheChosenDirectoryByAbsolutePath", "A/B/top", "@root"},
                                           LoopCase{"ToAGrandparentByRelativePath", "A/B/back", "../.."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, LinkToASiblingIsWalkedAsAFolderOfItsOwn)
{
    tree.File("A/m.eml", "m");
    tree.Symlink("B", "A");

    Run(tree.WideRoot());

    EXPECT_EQ(engine.FindRow(W("A"))->Progress(), u"Done");
    ASSERT_NE(engine.FindRow(W("B")), nullptr);
    EXPECT_EQ(engine.FindRow(W("B"))->Progress(), u"Done");
    EXPECT_EQ(engine.m_entryCounts.at(W("B")), 3);
    EXPECT_THAT(MessagesIn({u"A"}), ElementsAre(u"m"));
    EXPECT_THAT(MessagesIn({u"B"}), ElementsAre(u"m"));
    ExpectBalanced();
}

TEST_F(EngineTest, LinkToADirectoryThatIsNoLongerOpenIsWalkedAgain)
{
    // A/B/link leads to C, a sibling of A: C is walked on its own and again through the link,
    // since it is not on the chain of open directories while A is walked.
    tree.File("C/c.eml", "c");
    tree.Dir("A/B");
    tree.Symlink("A/B/link", "../../C");

    Run(tree.WideRoot());

    EXPECT_THAT(MessagesIn({u"C"}), ElementsAre(u"c"));
    EXPECT_THAT(MessagesIn({u"A", u"B", u"link"}), ElementsAre(u"c"));
    ExpectBalanced();
}

}  // namespace
}  // namespace engine_test
