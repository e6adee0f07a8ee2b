// Stop pressed from inside a drain, in either pass.
#include "tests/engine/engine_test.h"

namespace engine_test {
namespace {

TEST_F(EngineTest, StopBeforeTheAnalysisPassCountsNothing)
{
    tree.File("A/m.eml", "x");
    engine.stopAtDrain = 1;

    Run(tree.WideRoot());

    EXPECT_THAT(engine.FinalRows(), ElementsAre(Pair(u"Analyzing...", u"")));
    EXPECT_THAT(engine.m_entryCounts, IsEmpty());
    EXPECT_THAT(engine.ranges, ElementsAre(0));
    EXPECT_THAT(engine.positions, ElementsAre(0));
    EXPECT_EQ(log, "");
    EXPECT_THAT(store.Calls(), ElementsAre("CreateInstance()", "GetFolder(0)"));
    ExpectBalanced();
}

TEST_F(EngineTest, StopInTheAnalysisPassFinishesEnteredDirectoriesAndSkipsTheImport)
{
    tree.File("A/m.eml", "x");
    tree.File("B/n.eml", "y");
    const int indexOfA = IndexOf(tree.WideRoot(), u"A");
    const bool bEnteredBeforeA = IndexOf(tree.WideRoot(), u"B") < indexOfA;
    // Drain 1 precedes the pass; the root's entries drain from 2 on, A's own entries right after
    // A's, and B's three before them when B comes first.
    engine.stopAtDrain = 3 + indexOfA + (bEnteredBeforeA ? 3 : 0);

    Run(tree.WideRoot());

    EXPECT_THAT(engine.FinalRows(), ElementsAre(Pair(u"Analyzing...", u"")));
    EXPECT_EQ(engine.m_entryCounts.at(tree.WideRoot()), 4);
    EXPECT_EQ(engine.m_entryCounts.at(W("A")), 3);
    EXPECT_EQ(engine.m_entryCounts.count(W("B")), bEnteredBeforeA ? 1u : 0u);
    const int total = bEnteredBeforeA ? 10 : 7;
    EXPECT_EQ(engine.m_totalEntries, total);
    EXPECT_THAT(engine.ranges, ElementsAre(total));
    EXPECT_THAT(engine.positions, ElementsAre(0));
    EXPECT_EQ(log.find("Processing"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - Processed(tree.Root(), 0).size()), Processed(tree.Root(), 0));
    EXPECT_THAT(store.Calls(), ElementsAre("CreateInstance()", "GetFolder(0)"));
    ExpectBalanced();
}

struct AncestorCase {
    const char* name;
    bool subDirectoryLastInRoot;  // the root has no entry after the directory holding the stop
    bool stopDirectoryLastInIt;   // that directory has no entry after the one holding the stop
};

void PrintTo(const AncestorCase& scenario, std::ostream* out) { *out << scenario.name; }

class StopInsideSubDirectory : public EngineTest, public ::testing::WithParamInterface<AncestorCase> {};

TEST_P(StopInsideSubDirectory, InnermostKeepsItsProgressAndAncestorsFinishOnlyWithoutFurtherEntries)
{
    const AncestorCase& scenario = GetParam();
    // Entries are placed so that the enumeration yields them in the order each case needs.
    std::string a;
    if (scenario.subDirectoryLastInRoot) {
        tree.File("C/c.eml", "c");
        a = PlaceEntry(tree, "", "A", true, Placement::Last).value_or("");
    } else {
        a = tree.Dir("A").substr(tree.Root().size() + 1);
        const std::optional<std::string> c = PlaceEntry(tree, "", "C", true, Placement::Last);
        if (c) {
            tree.File(*c + "/c.eml", "c");
        }
    }
    std::string b;
    if (scenario.stopDirectoryLastInIt) {
        tree.File(a + "/f.eml", "f");
        b = a + "/" + PlaceEntry(tree, a, "B", true, Placement::Last).value_or("");
    } else {
        b = tree.Dir(a + "/B").substr(tree.Root().size() + 1);
        if (!PlaceEntry(tree, a, "f", false, Placement::Last)) {
            b.clear();
        }
    }
    if (a.empty() || b.empty() || b.back() == '/') {
        GTEST_SKIP() << "this file system does not yield entries in an order the case needs";
    }
    tree.File(b + "/stop.eml", "s");
    if (!PlaceEntry(tree, b, "n", false, Placement::Last)) {
        GTEST_SKIP() << "this file system does not yield entries in an order the case needs";
    }
    const int stopIndex = IndexOf(W(b), u"stop.eml");
    const int indexOfA = IndexOf(tree.WideRoot(), Wide(a));
    const int indexOfB = IndexOf(W(a), Wide(b.substr(a.size() + 1)));
    // Stop arrives while the entry stop.eml is being drained.
    engine.onDrain = [&](int) {
        const RecordingEngine::Row* row = engine.FindRow(W(b));
        if (row != nullptr && row->progress.size() == static_cast<std::size_t>(stopIndex + 1)) {
            engine.m_stopRequested = true;
        }
    };

    Run(tree.WideRoot());

    // C, walked before A or never begun, has a row only in the first case.
    std::vector<std::u16string> directories{u"Analyzing...", tree.WideRoot()};
    if (scenario.subDirectoryLastInRoot) {
        directories.push_back(W("C"));
    }
    directories.insert(directories.end(), {W(a), W(b)});
    std::vector<std::u16string> shown;
    for (const RecordingEngine::Row& row : engine.rows) {
        shown.push_back(row.directory);
    }
    ASSERT_THAT(shown, ElementsAreArray(directories));
    EXPECT_THAT(engine.rows.back().progress, ElementsAreArray(StepsUpTo(stopIndex + 1, 4)));
    EXPECT_THAT(engine.FindRow(W(a))->progress,
                ElementsAreArray(scenario.stopDirectoryLastInIt ? Steps(4, u"Done") : StepsUpTo(indexOfB + 1, 4)));
    EXPECT_THAT(engine.rows[1].progress,
                ElementsAreArray(scenario.subDirectoryLastInRoot ? Steps(4, u"Done") : StepsUpTo(indexOfA + 1, 4)));
    // The file whose drain saw the press is still imported; nothing after it is.
    EXPECT_THAT(MessagesIn({Wide(a), Wide(b.substr(a.size() + 1))}), ElementsAre(u"s"));
    const std::string tail = log.substr(log.find(Processing(N(a))));
    EXPECT_EQ(tail, Processing(N(a)) + Processing(N(b)) + (scenario.stopDirectoryLastInIt ? Processed(N(a), 1) : "") +
                        (scenario.subDirectoryLastInRoot ? Processed(tree.Root(), 0) : ""));
    ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Ancestors, StopInsideSubDirectory,
                         ::testing::Values(AncestorCase{"BothAncestorsWithoutFurtherEntries", true, true},
                                           AncestorCase{"BothAncestorsWithFurtherEntries", false, false},
                                           AncestorCase{"OnlyParentWithFurtherEntries", true, false},
                                           AncestorCase{"OnlyRootWithFurtherEntries", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, SubDirectoryWhoseDrainSawStopIsResolvedButNotEntered)
{
    tree.File("S/m.eml", "x");
    const int indexOfS = IndexOf(tree.WideRoot(), u"S");
    engine.stopAtPosition = indexOfS;

    Run(tree.WideRoot());

    EXPECT_EQ(engine.FindRow(W("S")), nullptr);
    EXPECT_THAT(store.Calls(), ::testing::Contains("CreateFolder(<root>, S)"));
    EXPECT_THAT(MessagesIn({u"S"}), IsEmpty());
    EXPECT_THAT(engine.rows[1].progress,
                ElementsAreArray(indexOfS == 2 ? Steps(3, u"Done") : StepsUpTo(indexOfS + 1, 3)));
    EXPECT_EQ(log.find(Processing(N("S"))), std::string::npos);
    ExpectBalanced();
}

}  // namespace
}  // namespace engine_test
