// A whole Thunderbird profile imported as one source: the default account's folders at the top of
// the store, every other account's under a folder named after it, each message byte for byte.
#include <filesystem>

#include "engine/source_kind.h"
#include "store/failure_text.h"
#include "tests/engine/engine_test.h"
#include "tests/engine/thunderbird_profile_fixture.h"

namespace engine_test {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

const std::string kEnvelope = "From - Mon Jan  5 10:00:00 2004\n";

std::string Mbox(const std::vector<std::string>& messages)
{
    std::string file;
    for (const std::string& message : messages) {
        file += (file.empty() ? "" : "\n") + kEnvelope + message;
    }
    return file;
}

std::u16string Source(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

const std::string kImapOne = "Subject: imap one\n\nFrom the server.\n";
const std::string kImapTwo = "Subject: imap two\n\nbody\n";
const std::string kImapSent = "Subject: imap sent\n\nsent\n";
const std::string kWorkInbox = "Subject: work\n\nwork\n";
const std::string kWorkSent = "Subject: work sent\n\nsent from work\n";
const std::string kTrash = "Subject: trash\n\nt\n";
const std::string kArchived = "Subject: archived\n\nno final newline";

class ProfileSourceTest : public EngineTest {
protected:
    void SetUp() override
    {
        profile.UsualAccounts();
        profile.Write();
        // Only what Thunderbird was set to keep offline: Trash has its summary and no mbox.
        tree.File("p/ImapMail/imap.example.com/INBOX", Mbox({kImapOne, kImapTwo}));
        tree.File("p/ImapMail/imap.example.com/Sent", Mbox({kImapSent}));
        tree.File("p/ImapMail/imap.example.com/Sent.msf", "");
        tree.File("p/ImapMail/imap.example.com/Trash.msf", "");
        tree.File("p/Mail/pop.example.net/Inbox", Mbox({kWorkInbox}));
        tree.File("p/Mail/pop.example.net/Sent", Mbox({kWorkSent}));
        tree.File("p/Mail/pop.example.net/Sent.msf", "");
        tree.File("p/Mail/pop.example.net/popstate.dat", "# POP3 State File\n");
        tree.File("p/Mail/Local Folders/Trash", Mbox({kTrash}));
        tree.File("p/Mail/Local Folders/Trash.msf", "");
        tree.File("p/Mail/Local Folders/Archives", "");
        tree.File("p/Mail/Local Folders/Archives.msf", "");
        tree.File("p/Mail/Local Folders/Archives.sbd/2023", Mbox({kArchived}));
    }

    Profile profile{tree, "p"};
};

TEST_F(ProfileSourceTest, TheDefaultAccountFillsTheTopAndTheOthersAreFoldersNamedAfterThem)
{
    Run(W("p"));

    EXPECT_THAT(store.FolderPaths(), UnorderedElementsAre("Sent Items", "INBOX", "Work", "Work/Inbox", "Work/Sent",
                                                          "Local Folders", "Local Folders/Inbox", "Local Folders/Trash",
                                                          "Local Folders/Archives", "Local Folders/Archives/2023"));
    EXPECT_THAT(MessagesIn({u"INBOX"}), ElementsAre(Source(kImapOne), Source(kImapTwo)));
    EXPECT_THAT(MessagesIn({u"Sent Items"}), ElementsAre(Source(kImapSent)));
    EXPECT_THAT(MessagesIn({u"Work", u"Inbox"}), ElementsAre(Source(kWorkInbox)));
    EXPECT_THAT(MessagesIn({u"Work", u"Sent"}), ElementsAre(Source(kWorkSent)));
    EXPECT_THAT(MessagesIn({u"Work"}), IsEmpty());
    EXPECT_THAT(MessagesIn({u"Local Folders", u"Trash"}), ElementsAre(Source(kTrash)));
    EXPECT_THAT(MessagesIn({u"Local Folders", u"Archives", u"2023"}), ElementsAre(Source(kArchived)));
    ExpectBalanced();
}

TEST_F(ProfileSourceTest, RowsShowEachAccountsDirectoryAndEveryOneEndsDone)
{
    Run(W("p"));

    // The top holds the default account's two folders and the two other accounts.
    EXPECT_THAT(engine.FindRow(W("p"))->progress, ElementsAreArray(Steps(4, u"Done")));
    EXPECT_THAT(engine.FindRow(W("p/Mail/pop.example.net"))->progress, ElementsAreArray(Steps(2, u"Done")));
    EXPECT_THAT(engine.FindRow(W("p/ImapMail/imap.example.com/INBOX"))->progress, ElementsAreArray(Steps(2, u"Done")));
    EXPECT_THAT(engine.FindRow(W("p/Mail/Local Folders/Archives"))->progress, ElementsAreArray(Steps(1, u"Done")));
    // The top, INBOX, Sent; Work and its Inbox and Sent; Local Folders and its Inbox, Trash,
    // Archives and Archives/2023.
    EXPECT_EQ(engine.ranges.back(), 4 + 2 + 1 + 2 + 1 + 1 + 3 + 0 + 1 + 1 + 1);
    EXPECT_THAT(log, HasSubstr(Processed(N("p/Mail/pop.example.net/Sent"), 1)));
}

TEST_F(ProfileSourceTest, AnAccountWhoseDirectoryIsMissingIsToldAndTheOthersGoOn)
{
    std::filesystem::remove_all(N("p/Mail/pop.example.net"));

    Run(W("p"));

    EXPECT_THAT(log, HasSubstr("Skipping account Work: its directory is missing (no " + N("p/Mail/pop.example.net") +
                               " or /home/ann/.thunderbird/k3x9.default-release/Mail/pop.example.net)\n"));
    EXPECT_THAT(
        engine.logLines,
        ::testing::Contains(Wide("Skipping account Work: its directory is missing (no " + N("p/Mail/pop.example.net") +
                                 " or /home/ann/.thunderbird/k3x9.default-release/Mail/pop.example.net)")));
    EXPECT_THAT(store.FolderPaths(),
                UnorderedElementsAre("Sent Items", "INBOX", "Local Folders", "Local Folders/Inbox",
                                     "Local Folders/Trash", "Local Folders/Archives", "Local Folders/Archives/2023"));
    EXPECT_THAT(MessagesIn({u"INBOX"}), ElementsAre(Source(kImapOne), Source(kImapTwo)));
}

TEST_F(ProfileSourceTest, APrefsFileThatDoesNotParseEndsTheRunNamingItsLine)
{
    tree.File("p/prefs.js", "// Mozilla User Preferences\n\nuser_pref(\"mail.accountmanager.accounts\", account1);\n");

    const std::optional<com_error> failure = RunExpectingFailure(W("p"));

    ASSERT_TRUE(failure);
    EXPECT_EQ(Narrow(FailureText(*failure)),
              "Cannot read " + N("p/prefs.js") + ", line 3: expected a value: a string, true, false or an integer");
    EXPECT_EQ(store.MessageCount(), 0u);
}

}  // namespace
}  // namespace engine_test
