// The walk as a user sees it: rows, progress texts, log lines and progress positions.
#include <filesystem>

#include "tests/engine/engine_test.h"

namespace engine_test {
namespace {

// An empty directory is expected to count 2 entries, and every file or sub-directory adds one. The
// range, positions and entry counts below all follow from that.
TEST_F(EngineTest, EmptyDirectoryGivesTheAnalyzingRowAndOneDoneRow)
{
    Run(tree.WideRoot());

    EXPECT_THAT(engine.FinalRows(), ElementsAre(Pair(u"Analyzing...", u""), Pair(tree.WideRoot(), u"Done")));
    EXPECT_THAT(engine.rows[1].progress, ElementsAreArray(Steps(2, u"Done")));
    // The analysis pass writes "Processed ... 0" for each directory. The import pass then writes
    // "Processing" and "Processed" with the real message count.
    EXPECT_EQ(log, Processed(tree.Root(), 0) + Processing(tree.Root()) + Processed(tree.Root(), 0));
    EXPECT_THAT(engine.ranges, ElementsAre(2));
    EXPECT_THAT(engine.positions, ElementsAre(0, 0, 1));
    EXPECT_EQ(engine.drains, 5);  // before the analysis, then once per entry in each pass
    EXPECT_EQ(engine.m_entryCounts.at(tree.WideRoot()), 2);
    EXPECT_EQ(engine.m_totalEntries, 2);
    EXPECT_EQ(engine.m_nextRow, 2);
    EXPECT_EQ(engine.clears, 1);
    EXPECT_THAT(engine.editsRead, ElementsAre(ImportEngine::IDC_PATH, ImportEngine::IDC_SENT));
    EXPECT_THAT(store.Calls(), ElementsAre("CreateInstance()", "GetFolder(0)"));
    ExpectBalanced();
}

// Inbox is looked up by walking the root's children by name. Sent Items does not match, so Inbox
// is created, and then its message is stored.
TEST_F(EngineTest, OneFileInOneFolderTravelsTheWholeRoad)
{
    tree.File("Inbox/m1.eml", "Subject: hello\r\n\r\nbody\r\n");
    const std::u16string inbox = W("Inbox");

    Run(tree.WideRoot());

    EXPECT_THAT(engine.FinalRows(),
                ElementsAre(Pair(u"Analyzing...", u""), Pair(tree.WideRoot(), u"Done"), Pair(inbox, u"Done")));
    EXPECT_THAT(engine.rows[1].progress, ElementsAreArray(Steps(3, u"Done")));
    EXPECT_THAT(engine.rows[2].progress, ElementsAreArray(Steps(3, u"Done")));
    EXPECT_THAT(MessagesIn({u"Inbox"}), ElementsAre(u"Subject: hello\r\n\r\nbody\r\n"));
    EXPECT_THAT(store.Calls(), ElementsAre("CreateInstance()", "GetFolder(0)", "GetFirstChild(<root>)",
                                           "GetName(Sent Items)", "GetNextChild(<root>)", "CreateFolder(<root>, Inbox)",
                                           "GetFolder(2)", "CreateMessage(Inbox, 0)"));
    // The analysis lines come sub-directory first. In the import pass, the root's "Processed"
    // comes after Inbox's, and its count is 0 because its only entry is a directory.
    EXPECT_EQ(log, Processed(N("Inbox"), 0) + Processed(tree.Root(), 0) + Processing(tree.Root()) +
                       Processing(N("Inbox")) + Processed(N("Inbox"), 1) + Processed(tree.Root(), 0));
    // 3 entries for the root (2 plus Inbox) and 3 for Inbox (2 plus m1.eml) give a range of 6. The
    // positions are an initial 0, then one per entry from 0 to 5.
    EXPECT_THAT(engine.ranges, ElementsAre(6));
    EXPECT_THAT(engine.positions, ElementsAre(0, 0, 1, 2, 3, 4, 5));
    EXPECT_EQ(engine.drains, 13);
    ExpectBalanced();
}

TEST_F(EngineTest, RowsComeInPreOrderAndCountsExcludeSubDirectories)
{
    tree.File("A/a.eml", "a");
    tree.File("A/B/b.eml", "b");
    tree.File("A/B/c.eml", "c");
    tree.File("top.eml", "t");

    Run(tree.WideRoot());

    EXPECT_THAT(engine.FinalRows(), ElementsAre(Pair(u"Analyzing...", u""), Pair(tree.WideRoot(), u"Done"),
                                                Pair(W("A"), u"Done"), Pair(W("A/B"), u"Done")));
    EXPECT_THAT(engine.rows[1].progress, ElementsAreArray(Steps(4, u"Done")));
    EXPECT_THAT(engine.rows[2].progress, ElementsAreArray(Steps(4, u"Done")));
    EXPECT_THAT(engine.rows[3].progress, ElementsAreArray(Steps(4, u"Done")));
    // Each directory counts 2 plus its entries: the root has A and top.eml, A has a.eml and B, and
    // B has b.eml and c.eml, so each counts 4 and the total is 12.
    EXPECT_EQ(engine.m_entryCounts.at(tree.WideRoot()), 4);
    EXPECT_EQ(engine.m_entryCounts.at(W("A")), 4);
    EXPECT_EQ(engine.m_entryCounts.at(W("A/B")), 4);
    EXPECT_EQ(engine.m_totalEntries, 12);
    EXPECT_THAT(engine.ranges, ElementsAre(12));
    // The bar moves one step per entry, through the sub-directories in walk order.
    std::vector<std::int32_t> expectedPositions{0};
    for (std::int32_t step = 0; step < 12; ++step) {
        expectedPositions.push_back(step);
    }
    EXPECT_THAT(engine.positions, ElementsAreArray(expectedPositions));
    // A directory's messages never include those of its sub-directories.
    EXPECT_NE(log.find(Processed(N("A/B"), 2)), std::string::npos);
    EXPECT_NE(log.find(Processed(N("A"), 1)), std::string::npos);
    // The root's line comes last and counts only top.eml, not the messages below it.
    EXPECT_EQ(log.substr(log.size() - Processed(tree.Root(), 1).size()), Processed(tree.Root(), 1));
    // The analysis pass writes a line with 0 for every directory, sub-directories first, and
    // no "Processing" line.
    EXPECT_EQ(log.substr(0, log.find("Processing")),
              Processed(N("A/B"), 0) + Processed(N("A"), 0) + Processed(tree.Root(), 0));
    EXPECT_THAT(MessagesIn({u"A", u"B"}), ::testing::UnorderedElementsAre(u"b", u"c"));
    EXPECT_THAT(MessagesIn({}), ElementsAre(u"t"));
    ExpectBalanced();
}

TEST_F(EngineTest, ExistingFolderIsUsedAndNotCreatedAgain)
{
    const LONG inbox = store.AddFolder(fake::FakeStore::RootId, u"Inbox");
    tree.File("Inbox/m.eml", "x");

    Run(tree.WideRoot());

    EXPECT_THAT(store.Messages(inbox), ElementsAre(u"x"));
    EXPECT_THAT(store.FolderPaths(), ElementsAre("Sent Items", "Inbox"));
    // GetName(Inbox) finds the existing folder, so no CreateFolder call is made.
    EXPECT_THAT(store.Calls(),
                ElementsAre("CreateInstance()", "GetFolder(0)", "GetFirstChild(<root>)", "GetName(Sent Items)",
                            "GetNextChild(<root>)", "GetName(Inbox)", "CreateMessage(Inbox, 0)"));
    ExpectBalanced();
}

TEST_F(EngineTest, LookupIsCaseSensitiveAndFirstOfEqualNamesWins)
{
    // Matching is case-sensitive, so "Inbox" is passed over. Of the two "inbox" folders, the first
    // one enumerated receives the message.
    const LONG upper = store.AddFolder(fake::FakeStore::RootId, u"Inbox");
    const LONG first = store.AddFolder(fake::FakeStore::RootId, u"inbox");
    const LONG second = store.AddFolder(fake::FakeStore::RootId, u"inbox");
    tree.File("inbox/m.eml", "x");

    Run(tree.WideRoot());

    EXPECT_THAT(store.Messages(upper), IsEmpty());
    EXPECT_THAT(store.Messages(first), ElementsAre(u"x"));
    EXPECT_THAT(store.Messages(second), IsEmpty());
    ExpectBalanced();
}

TEST_F(EngineTest, NestedFoldersAreLookedUpUnderTheirParentsFolder)
{
    const LONG archive = store.AddFolder(fake::FakeStore::RootId, u"Archive");
    // A top-level "2020" must not be taken for Archive/2020. The nested folder is expected to be
    // created under Archive.
    const LONG elsewhere = store.AddFolder(fake::FakeStore::RootId, u"2020");
    tree.File("Archive/2020/m.eml", "x");

    Run(tree.WideRoot());

    const std::optional<LONG> nested = store.FindFolder({u"Archive", u"2020"});
    ASSERT_TRUE(nested);
    EXPECT_THAT(store.Messages(*nested), ElementsAre(u"x"));
    EXPECT_THAT(store.Messages(elsewhere), IsEmpty());
    EXPECT_THAT(store.Messages(archive), IsEmpty());
    EXPECT_THAT(store.Calls(), ::testing::Contains("CreateFolder(Archive, 2020)"));
    ExpectBalanced();
}

// Paths are built by appending "/" and the name to the chosen path, so a chosen "root/" yields
// "root//Inbox" in rows, entry counts and log lines alike.
TEST_F(EngineTest, TrailingSeparatorDoublesInEveryBuiltPath)
{
    tree.File("Inbox/m.eml", "x");
    const std::u16string chosen = tree.WideRoot() + u"/";
    const std::string narrowChosen = tree.Root() + "/";

    Run(chosen);

    EXPECT_THAT(engine.FinalRows(),
                ElementsAre(Pair(u"Analyzing...", u""), Pair(chosen, u"Done"), Pair(chosen + u"/Inbox", u"Done")));
    EXPECT_EQ(engine.m_entryCounts.at(chosen), 3);
    EXPECT_EQ(engine.m_entryCounts.at(chosen + u"/Inbox"), 3);
    EXPECT_EQ(log, Processed(narrowChosen + "/Inbox", 0) + Processed(narrowChosen, 0) + Processing(narrowChosen) +
                       Processing(narrowChosen + "/Inbox") + Processed(narrowChosen + "/Inbox", 1) +
                       Processed(narrowChosen, 0));
    EXPECT_THAT(MessagesIn({u"Inbox"}), ElementsAre(u"x"));
    ExpectBalanced();
}

TEST_F(EngineTest, MissingChosenDirectoryEndsInErrorWithItsPath)
{
    const std::u16string missing = W("missing");

    Run(missing);

    // The missing directory counts 0 entries, so the range is 0 and only the initial position is
    // reported. Its row's progress holds nothing but "Error".
    EXPECT_THAT(engine.FinalRows(), ElementsAre(Pair(u"Analyzing...", u""), Pair(missing, u"Error")));
    EXPECT_THAT(engine.rows[1].progress, ElementsAre(u"Error"));
    EXPECT_EQ(engine.m_entryCounts.at(missing), 0);
    EXPECT_THAT(engine.ranges, ElementsAre(0));
    EXPECT_THAT(engine.positions, ElementsAre(0));
    EXPECT_EQ(log, Processed(N("missing"), 0) + Processing(N("missing")) + "Cannot open directory " + N("missing") +
                       Processed(N("missing"), 0));
    ExpectBalanced();
}

TEST_F(EngineTest, FileAsChosenDirectoryCannotBeEnumerated)
{
    tree.File("plain.eml", "x");

    Run(W("plain.eml"));

    EXPECT_THAT(engine.FinalRows(), ElementsAre(Pair(u"Analyzing...", u""), Pair(W("plain.eml"), u"Error")));
    // The store sees only the instance and the root folder; an entry that cannot be enumerated
    // leads to no folder lookups.
    EXPECT_THAT(store.Calls(), ElementsAre("CreateInstance()", "GetFolder(0)"));
    ExpectBalanced();
}

// The first run records a count of 3 for Old (2 plus m.eml).
TEST_F(EngineTest, SecondRunStartsAfreshButKeepsOldEntryCounts)
{
    tree.File("Old/m.eml", "1");
    Run(tree.WideRoot());
    ASSERT_EQ(engine.m_entryCounts.at(W("Old")), 3);

    std::filesystem::remove_all(N("Old"));
    tree.File("New/a.eml", "2");
    tree.File("New/b.eml", "3");
    tree.File("top.eml", "4");
    Run(tree.WideRoot());

    // Each run clears the rows, and the row index restarts: Analyzing, the root and New give 3.
    EXPECT_EQ(engine.clears, 2);
    EXPECT_EQ(engine.m_nextRow, 3);
    EXPECT_THAT(engine.FinalRows(),
                ElementsAre(Pair(u"Analyzing...", u""), Pair(tree.WideRoot(), u"Done"), Pair(W("New"), u"Done")));
    EXPECT_EQ(engine.m_entryCounts.at(tree.WideRoot()), 4);
    EXPECT_EQ(engine.m_entryCounts.at(W("New")), 4);
    // m_entryCounts is not emptied between runs, but m_totalEntries (4 plus 4) sums only the
    // directories of the second run, and ranges gains 8 after the first run's 6.
    EXPECT_EQ(engine.m_entryCounts.at(W("Old")), 3);  // kept from the first run
    EXPECT_EQ(engine.m_totalEntries, 8);
    EXPECT_THAT(engine.ranges, ElementsAre(6, 8));
    EXPECT_EQ(store.InstancesCreated(), 2);
    ExpectBalanced();
}

TEST_F(EngineTest, EntriesAddedBetweenThePassesRunPastTheRange)
{
    // onRange runs once the range has been set from the analysis, before the import pass. The two
    // files added there make the root show "(3 / 2)" and move the position past the range of 2,
    // while its recorded count stays 2.
    engine.onRange = [this] {
        tree.File("late1.eml", "1");
        tree.File("late2.eml", "2");
    };

    Run(tree.WideRoot());

    EXPECT_THAT(engine.ranges, ElementsAre(2));
    EXPECT_THAT(engine.rows[1].progress, ElementsAre(u"(0 / 2)", u"(1 / 2)", u"(2 / 2)", u"(3 / 2)", u"Done"));
    EXPECT_THAT(engine.positions, ElementsAre(0, 0, 1, 2, 3));
    EXPECT_EQ(engine.m_entryCounts.at(tree.WideRoot()), 2);
    ExpectBalanced();
}

TEST_F(EngineTest, DirectoryMadeBetweenThePassesIsEnteredWithExpectedZero)
{
    // "Late" did not exist during the analysis, so no count was taken for it. It is still entered,
    // with an expected count of 0, which shows as "(0 / 0)" and "(1 / 0)".
    engine.onRange = [this] { tree.Dir("Late"); };

    Run(tree.WideRoot());

    const RecordingEngine::Row* late = engine.FindRow(W("Late"));
    ASSERT_NE(late, nullptr);
    EXPECT_THAT(late->progress, ElementsAre(u"(0 / 0)", u"(1 / 0)", u"Done"));
    EXPECT_EQ(engine.m_entryCounts.at(W("Late")), 0);
    ExpectBalanced();
}

}  // namespace
}  // namespace engine_test
