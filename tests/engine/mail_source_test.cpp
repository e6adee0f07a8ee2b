// Sources other than an export tree: a Thunderbird mail directory (mbox and Maildir storage) and
// mbox files, walked into folders, rows and messages as an export tree is.
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/source_kind.h"
#include "store/failure_text.h"
#include "tests/support/unprivileged.h"
#include "tests/engine/engine_test.h"

namespace engine_test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kEnvelope = "From - Mon Jan  5 10:00:00 2004\n";

// The message source of ASCII bytes: one unit per byte.
std::u16string Source(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string Mbox(const std::vector<std::string>& messages, const std::string& envelope = kEnvelope,
                 const std::string& separator = "\n")
{
    std::string file;
    for (const std::string& message : messages) {
        file += (file.empty() ? "" : separator) + envelope + message;
    }
    return file;
}

const std::string kInboxOne = "X-Mozilla-Status: 0001\nSubject: one\n\nFrom here on, we talk.\n\n"
                              "From me, a line of prose.\n>From escaped\n";
const std::string kInboxTwo = "X-Mozilla-Status: 0000\nSubject: two\n\nbody\n";
const std::string kSentCrlf = "Subject: sent\r\n\r\nline\r\n";
const std::string kArchived = "Subject: archived\n\nno final newline";
const std::string kExpunged = "X-Mozilla-Status: 0009\nSubject: gone\n\nx\n";
const std::string kPartial = "X-Mozilla-Status: 0401\nSubject: partial\n\nfirst part\n";
const std::string kDotted = "Subject: dotted\n\nv\n";
const std::string kNonAscii = "Subject: named\n\nn\n";

// Local Folders as Thunderbird leaves it: summaries, filter rules and its other files beside the
// mbox files, sub-folders in NAME.sbd/.
class MailDirectoryTest : public EngineTest {
protected:
    void SetUp() override
    {
        tree.File("Local Folders/Inbox", Mbox({kInboxOne, kInboxTwo}));
        tree.File("Local Folders/Inbox.msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
        tree.File("Local Folders/Sent", Mbox({kSentCrlf}, "From - Mon Jan  5 10:00:00 2004\r\n", "\r\n"));
        tree.File("Local Folders/Archives", "");
        tree.File("Local Folders/Archives.msf", "");
        tree.File("Local Folders/Archives.sbd/2023", Mbox({kArchived}));
        tree.File("Local Folders/Archives.sbd/v1.2", Mbox({kDotted}));
        tree.File("Local Folders/Trash", Mbox({kExpunged, kPartial}));
        tree.File("Local Folders/\xd0\x9f\xd0\xb8\xd1\x81\xd1\x8c\xd0\xbc\xd0\xb0", Mbox({kNonAscii}));
        tree.File("Local Folders/Unsent Messages", "");
        for (const char* own : {"msgFilterRules.dat", "popstate.dat", "folderTree.json", "virtualFolders.dat",
                                "session.json", "panacea.dat", "filterlog.html", "Trash.msf"}) {
            tree.File(std::string("Local Folders/") + own, "not mail\n");
        }
        tree.File("Local Folders/notes.txt", "a note\n");
    }
};

TEST_F(MailDirectoryTest, EachMboxIsAFolderWithItsMessagesByteForByte)
{
    Run(W("Local Folders"));

    EXPECT_THAT(store.FolderPaths(), ElementsAre("Sent Items", "Archives", "Archives/2023", "Archives/v1.2", "Inbox",
                                                 "Trash", "\xd0\x9f\xd0\xb8\xd1\x81\xd1\x8c\xd0\xbc\xd0\xb0"));
    EXPECT_THAT(MessagesIn({u"Inbox"}), ElementsAre(Source(kInboxOne), Source(kInboxTwo)));
    EXPECT_THAT(MessagesIn({u"Sent Items"}), ElementsAre(Source(kSentCrlf)));
    EXPECT_THAT(MessagesIn({u"Archives"}), IsEmpty());
    EXPECT_THAT(MessagesIn({u"Archives", u"2023"}), ElementsAre(Source(kArchived)));
    EXPECT_THAT(MessagesIn({u"Archives", u"v1.2"}), ElementsAre(Source(kDotted)));
    EXPECT_THAT(MessagesIn({u"Trash"}), ElementsAre(Source(kPartial)));
    EXPECT_THAT(MessagesIn({Wide("\xd0\x9f\xd0\xb8\xd1\x81\xd1\x8c\xd0\xbc\xd0\xb0")}), ElementsAre(Source(kNonAscii)));
    EXPECT_EQ(engine.m_expungedMessages, 1);
    ExpectBalanced();
}

TEST_F(MailDirectoryTest, RowsCountMessagesAndSubFoldersAndTheLogNamesWhatWasPassedOver)
{
    Run(W("Local Folders"));

    // The top holds its five folders; Archives its two sub-folders and no message.
    EXPECT_THAT(engine.FindRow(W("Local Folders"))->progress, ElementsAreArray(Steps(5, u"Done")));
    EXPECT_THAT(engine.FindRow(W("Local Folders/Inbox"))->progress, ElementsAreArray(Steps(2, u"Done")));
    EXPECT_THAT(engine.FindRow(W("Local Folders/Archives"))->progress, ElementsAreArray(Steps(2, u"Done")));
    EXPECT_THAT(engine.FindRow(W("Local Folders/Trash"))->progress, ElementsAreArray(Steps(2, u"Done")));
    EXPECT_EQ(engine.ranges.back(), 5 + 2 + 1 + 1 + 2 + 1 + 2 + 1);
    EXPECT_THAT(log, HasSubstr("Skipping " + N("Local Folders/notes.txt") + ": not a mail folder\n"));
    EXPECT_THAT(log, HasSubstr("Importing Trash:2 as it is: only part of it was downloaded\n"));
    EXPECT_THAT(log, HasSubstr(Processed(N("Local Folders/Inbox"), 2)));
    // An empty file without a summary beside it is no folder Thunderbird made.
    EXPECT_THAT(log, HasSubstr("Skipping " + N("Local Folders/Unsent Messages") + ": not a mail folder\n"));
    // The window's log shows them too.
    EXPECT_THAT(engine.logLines, Contains(Wide("Skipping " + N("Local Folders/notes.txt") + ": not a mail folder")));
    for (const char* own : {"msgFilterRules.dat", "popstate.dat", "folderTree.json", "Inbox.msf", "filterlog"}) {
        EXPECT_THAT(log, Not(HasSubstr(own))) << own;
    }
}

TEST_F(MailDirectoryTest, StopBetweenTwoMessagesOfOneMbox)
{
    // Steps: the top's first folder (Archives), its two sub-folders with a message each, then
    // the top's second folder (Inbox) and Inbox's first message: stop in the drain after it.
    engine.stopAtPosition = 6;

    Run(W("Local Folders"));

    EXPECT_THAT(MessagesIn({u"Inbox"}), ElementsAre(Source(kInboxOne)));
    EXPECT_EQ(engine.FindRow(W("Local Folders/Inbox"))->Progress(), u"(1 / 2)");
    EXPECT_EQ(engine.FindRow(W("Local Folders/Trash")), nullptr);
    ExpectBalanced();
}

TEST_F(EngineTest, MaildirStorageFolderHoldsOneMessagePerFileOfCur)
{
    tree.File("Mail/pop.example.org/Inbox/cur/1.eml", "Subject: a\n\nA\n");
    tree.File("Mail/pop.example.org/Inbox/cur/2.eml", "Subject: b\n\nB\n");
    tree.Dir("Mail/pop.example.org/Inbox/new");
    tree.Dir("Mail/pop.example.org/Inbox/tmp");
    tree.File("Mail/pop.example.org/Inbox.sbd/a1b2c3d4/cur/3.eml", "Subject: c\n\nC\n");
    tree.File("Mail/pop.example.org/Inbox.msf", "");
    tree.File("Mail/pop.example.org/popstate.dat", "");

    Run(W("Mail/pop.example.org"));

    EXPECT_THAT(store.FolderPaths(), ElementsAre("Sent Items", "Inbox", "Inbox/a1b2c3d4"));
    EXPECT_THAT(MessagesIn({u"Inbox"}), ElementsAre(u"Subject: a\n\nA\n", u"Subject: b\n\nB\n"));
    EXPECT_THAT(MessagesIn({u"Inbox", u"a1b2c3d4"}), ElementsAre(u"Subject: c\n\nC\n"));
    EXPECT_THAT(engine.FindRow(W("Mail/pop.example.org/Inbox"))->progress, ElementsAreArray(Steps(3, u"Done")));
    ExpectBalanced();
}

TEST_F(EngineTest, MboxFilesAreFoldersNamedWithoutTheirSuffix)
{
    tree.File("mboxes/Family.mbox", Mbox({"Subject: f\n\nF\n"}));
    tree.File("mboxes/Sent.mbox", Mbox({"Subject: s\n\nS\n"}));
    tree.File("single/Work.mbox", Mbox({"Subject: w\n\nW\n"}));

    Run(W("mboxes"));
    Run(W("single/Work.mbox"));

    EXPECT_THAT(store.FolderPaths(), ElementsAre("Sent Items", "Family", "Work"));
    EXPECT_THAT(MessagesIn({u"Family"}), ElementsAre(u"Subject: f\n\nF\n"));
    EXPECT_THAT(MessagesIn({u"Sent Items"}), ElementsAre(u"Subject: s\n\nS\n"));
    EXPECT_THAT(MessagesIn({u"Work"}), ElementsAre(u"Subject: w\n\nW\n"));
    ExpectBalanced();
}

// The top stands for the file the run reads; the row below it for the store folder it fills.
TEST_F(EngineTest, OneMboxFileShowsTheFileAndTheFolderItFillsInTwoRows)
{
    tree.File("single/Work.mbox", Mbox({"Subject: w\n\nW\n", "Subject: v\n\nV\n"}));

    Run(W("single/Work.mbox"));

    std::vector<std::u16string> texts;
    for (const RecordingEngine::Row& row : engine.rows) {
        texts.push_back(row.directory);
    }
    const std::u16string folderRow = W("single/Work.mbox") + u" as folder Work";
    EXPECT_THAT(texts, ElementsAre(u"Analyzing...", W("single/Work.mbox"), folderRow));
    const RecordingEngine::Row* row = engine.FindRow(folderRow);
    ASSERT_NE(row, nullptr);
    EXPECT_THAT(row->progress, ElementsAreArray(Steps(2, u"Done")));
    EXPECT_THAT(log, HasSubstr("Processing " + N("single/Work.mbox") + " as folder Work\n"));
    EXPECT_THAT(MessagesIn({u"Work"}), ElementsAre(u"Subject: w\n\nW\n", u"Subject: v\n\nV\n"));
}

// A file given as an mbox that does not start as one is refused rather than read for the
// envelope lines it may hold further on.
TEST_F(EngineTest, FileForcedAsMboxThatDoesNotStartAsOneIsRefused)
{
    const std::string notes =
        tree.File("notes.eml", "Subject: not an mbox\n\nhello\n\nFrom a@b Thu Jan  1 00:00:00 2026\nSubject: x\n\n");

    engine.m_sourceKind = SourceKind::Mbox;
    Run(W("notes.eml"));

    EXPECT_THAT(log, HasSubstr("Not an mbox file " + notes +
                               ": it does not start with an envelope line (\"From \") and a header line"));
    const RecordingEngine::Row* row = engine.FindRow(W("notes.eml") + u" as folder notes.eml");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Progress(), u"Error");
    EXPECT_THAT(MessagesIn({u"notes.eml"}), IsEmpty());
}

TEST_F(EngineTest, MboxThatCannotBeOpenedEndsItsRowError)
{
    const std::string inbox = tree.File("Local/Inbox", Mbox({"Subject: a\n\nA\n"}));
    tree.File("Local/Inbox.msf", "");
    tree.Chmod("Local/Inbox", geteuid() == 0 ? 0600 : 0);

    const UnprivilegedResult result = RunAsUnprivileged(
        [&]() -> std::string { return access(inbox.c_str(), R_OK) == 0 ? "the unprivileged user can read it" : ""; },
        [&] {
            Run(W("Local"));
            return log + "|" + Narrow(engine.FindRow(W("Local/Inbox"))->Progress()) + "|" +
                   Narrow(engine.FindRow(W("Local"))->Progress());
        });
    if (!result.ran) {
        GTEST_SKIP() << result.skipReason;
    }

    EXPECT_THAT(result.output, HasSubstr(Processing(inbox) + "Error opening file Inbox" + Processed(inbox, 0)));
    EXPECT_THAT(result.output, testing::EndsWith("|Error|Done"));
}

struct KindCase {
    const char* why;
    std::vector<std::pair<std::string, std::string>> files;  // relative to "given", with their bytes
    std::string given;
    SourceKind kind;
};

TEST_F(EngineTest, SourceKindIsDecidedFromWhatIsOnDisk)
{
    const std::string mbox = Mbox({"Subject: a\n\nA\n"});
    const KindCase cases[] = {
        {"prefs.js makes a profile",
         {{"p/prefs.js", ""}, {"p/Mail/Local Folders/Inbox.msf", ""}},
         "p",
         SourceKind::Profile},
        {"a summary file", {{"m/Inbox.msf", ""}}, "m", SourceKind::MailDirectory},
        {"a sub-folder directory", {{"s/Archives.sbd/2023", mbox}}, "s", SourceKind::MailDirectory},
        {"filter rules", {{"f/msgFilterRules.dat", ""}}, "f", SourceKind::MailDirectory},
        {"POP state", {{"o/popstate.dat", ""}}, "o", SourceKind::MailDirectory},
        {"an mbox file", {{"one", mbox}}, "one", SourceKind::Mbox},
        {"a message file is no mbox", {{"m.eml", "Subject: a\n\nA\n"}}, "m.eml", SourceKind::ExportTree},
        {"a directory of .mbox files",
         {{"b/a.mbox", mbox}, {"b/b.mbox", mbox}, {"b/sub/x.eml", ""}},
         "b",
         SourceKind::Mbox},
        {"one file of another name makes an export tree",
         {{"c/a.mbox", mbox}, {"c/x.eml", ""}},
         "c",
         SourceKind::ExportTree},
        {"an export tree", {{"e/Inbox/1.eml", ""}}, "e", SourceKind::ExportTree},
        {"nothing at the path", {}, "missing", SourceKind::ExportTree},
    };
    for (const KindCase& c : cases) {
        for (const auto& [path, bytes] : c.files) {
            tree.File(path, bytes);
        }
        EXPECT_EQ(DetectSourceKind(W(c.given)), c.kind) << c.why;
    }
}

TEST_F(EngineTest, ForcedSourceKindOverridesWhatIsOnDisk)
{
    tree.File("x/Inbox.msf", "");
    tree.File("x/Inbox/1.eml", "Subject: a\n\nA\n");

    engine.m_sourceKind = SourceKind::ExportTree;
    Run(W("x"));

    EXPECT_THAT(MessagesIn({u"Inbox"}), ElementsAre(u"Subject: a\n\nA\n"));
    EXPECT_THAT(MessagesIn({}), ElementsAre(u""));
}

}  // namespace
}  // namespace engine_test
