// Directories reached through symbolic links are walked, each real directory once per pass: the
// first way in to it wins, every later one (a link back into the walk included) is passed over.
#include "tests/engine/engine_test.h"

namespace engine_test {
namespace {

using ::testing::HasSubstr;

std::string AlreadyWalked(const std::string& path, const std::string& first)
{
    return "Skipping " + path + ": already walked as " + first + "\n";
}

struct LoopCase {
    const char* name;
    std::string link;      // where the link lies
    std::string target;    // what it leads to; "@root" stands for the chosen directory's absolute path
    std::string walkedAs;  // the directory it leads to, as the walk first entered it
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
    EXPECT_THAT(log, HasSubstr(AlreadyWalked(N(scenario.link), N(scenario.walkedAs))));
    ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Links, LinkBackIntoTheWalk,
                         ::testing::Values(LoopCase{"ToItsParent", "A/up", "..", ""},
                                           LoopCase{"ToItself", "A/self", ".", "A"},
                                           LoopCase{"ToTheChosenDirectoryByAbsolutePath", "A/B/top", "@root", ""},
                                           LoopCase{"ToAGrandparentByRelativePath", "A/B/back", "../..", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The way in that the walk meets first, of two that lie side by side in one directory.
std::pair<std::string, std::string> FirstAndSecond(const std::u16string& directory, const std::string& one,
                                                   const std::string& other)
{
    return IndexOf(directory, Wide(one)) < IndexOf(directory, Wide(other)) ? std::pair(one, other)
                                                                           : std::pair(other, one);
}

TEST_F(EngineTest, ADirectoryAndALinkToItBesideItMakeOneFolder)
{
    tree.File("A/m.eml", "m");
    tree.Symlink("B", "A");
    const auto [first, second] = FirstAndSecond(tree.WideRoot(), "A", "B");

    Run(tree.WideRoot());

    EXPECT_THAT(engine.FinalRows(),
                ElementsAre(Pair(u"Analyzing...", u""), Pair(tree.WideRoot(), u"Done"), Pair(W(first), u"Done")));
    EXPECT_THAT(store.FolderPaths(), ElementsAre("Sent Items", first));
    EXPECT_THAT(MessagesIn({Wide(first)}), ElementsAre(u"m"));
    EXPECT_EQ(log.find("Skipping"), log.rfind("Skipping")) << "written by the import pass only";
    EXPECT_THAT(log, HasSubstr(AlreadyWalked(N(second), N(first))));
    // The passed-over way is one entry of the root and nothing else, in both passes.
    EXPECT_EQ(engine.m_entryCounts.at(tree.WideRoot()), 4);
    EXPECT_EQ(engine.m_entryCounts.count(W(second)), 0u);
    EXPECT_THAT(engine.ranges, ElementsAre(7));
    EXPECT_EQ(engine.positions.size(), 8u);
    ExpectBalanced();
}

TEST_F(EngineTest, ADirectoryMetAgainInAnotherBranchIsWalkedOnlyTheFirstTime)
{
    // A/B/link leads to C, a sibling of A: whichever of A and C the root yields first decides
    // whether C is walked as itself or as A/B/link.
    tree.File("C/c.eml", "c");
    tree.Dir("A/B");
    tree.Symlink("A/B/link", "../../C");
    const bool throughTheLink = IndexOf(tree.WideRoot(), u"A") < IndexOf(tree.WideRoot(), u"C");
    const std::string first = throughTheLink ? "A/B/link" : "C";
    const std::string second = throughTheLink ? "C" : "A/B/link";

    Run(tree.WideRoot());

    EXPECT_EQ(store.MessageCount(), 1u);
    EXPECT_THAT(MessagesIn(throughTheLink ? std::vector<std::u16string>{u"A", u"B", u"link"}
                                          : std::vector<std::u16string>{u"C"}),
                ElementsAre(u"c"));
    EXPECT_THAT(log, HasSubstr(AlreadyWalked(N(second), N(first))));
    EXPECT_EQ(engine.FindRow(W(second)), nullptr);
    EXPECT_THAT(engine.FinalRows(), ::testing::Each(::testing::Field(&std::pair<std::u16string, std::u16string>::second,
                                                                     ::testing::AnyOf(u"", u"Done"))));
    ExpectBalanced();
}

TEST_F(EngineTest, TwoLinksToTheNextLevelAtEveryLevelDoNotMultiplyTheTree)
{
    // Thirteen directories, each but the last with two links to the next: every way down is a
    // different path to the same twelve directories, 4,096 of them to the message.
    constexpr int kLevels = 12;
    tree.Dir("top");
    for (int level = 0; level < kLevels; ++level) {
        const std::string from = level == 0 ? "top" : "levels/" + std::to_string(level);
        const std::string to = (level == 0 ? "../levels/" : "../") + std::to_string(level + 1);
        tree.Dir("levels/" + std::to_string(level + 1));
        tree.Symlink(from + "/a", to);
        tree.Symlink(from + "/b", to);
    }
    tree.File("levels/" + std::to_string(kLevels) + "/m.eml", "m");

    Run(W("top"));

    ASSERT_EQ(engine.rows.size(), 2u + kLevels) << "one row per real directory";
    std::vector<std::u16string> folder;
    for (int level = 0; level < kLevels; ++level) {
        const std::u16string& parent = engine.rows[1 + level].directory;
        const auto [first, second] = FirstAndSecond(parent, "a", "b");
        EXPECT_EQ(engine.rows[2 + level].directory, parent + u'/' + Wide(first));
        EXPECT_THAT(log, HasSubstr(AlreadyWalked(Narrow(parent) + "/" + second, Narrow(parent) + "/" + first)));
        folder.push_back(Wide(first));
    }
    EXPECT_EQ(store.FolderPaths().size(), 1u + kLevels);
    EXPECT_THAT(MessagesIn(folder), ElementsAre(u"m"));
    EXPECT_EQ(store.MessageCount(), 1u);
    EXPECT_EQ(engine.m_entryCounts.size(), 1u + kLevels);
    EXPECT_EQ(engine.m_totalEntries, 4 * kLevels + 3);
    EXPECT_THAT(engine.ranges, ElementsAre(4 * kLevels + 3));
    EXPECT_EQ(engine.positions.size(), 1u + 4 * kLevels + 3) << "the passes decided alike";
    EXPECT_THAT(engine.FinalRows(), ::testing::Each(::testing::Field(&std::pair<std::u16string, std::u16string>::second,
                                                                     ::testing::AnyOf(u"", u"Done"))));
    ExpectBalanced();
}

}  // namespace
}  // namespace engine_test
