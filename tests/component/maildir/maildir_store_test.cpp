/*
 * Tests of MaildirStore, the mail store that keeps each folder as a Maildir under folders/ of its
 * root. They check opening, listing, folder creation, delivery in batches, keyword letters,
 * duplicate finding and disk failures, always by looking at the files on disk. The fixture builds
 * and opens the store on first use with its current batch limits. Resetting the pointer releases
 * the store, which commits its last batch, so the next Store() call acts as a second run of the
 * program. Failures are read through Describe, which turns a StoreError into its text with the
 * result code in brackets.
 */
#include "component/maildir/maildir_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "component/store_error.h"
#include "tests/component/store_files.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/unprivileged.h"

using namespace vellumir::component;
using namespace store_files;

namespace {

// A message with CRLF line ends and a Date header. Delivered, its file's modification time must be
// kDatedTime, which is that Date in seconds since the epoch.
constexpr const char* kDated = "Date: Mon, 5 Jan 2004 10:00:00 +0000\r\nSubject: dated\r\n\r\nbody\r\n";
constexpr std::time_t kDatedTime = 1073296800;

// Builds the settings for a store at root. The third field is the configuration path that failure
// texts must name: the foreign-layout and Sent Items tests search the texts for "store.conf". Sent
// Items defaults to the English name.
StoreSettings SettingsFor(const std::string& root, std::u16string sentItems = u"Sent Items")
{
    return StoreSettings{root, std::move(sentItems), "/home/u/.config/vellumir/store.conf"};
}

// Lays the store out under tree's "Maildir". Folders live in folders/, and each folder's own mail
// sits in the .maildir directory inside the folder's directory.
class MaildirStoreTest : public testing::Test {
protected:
    std::string Root() const { return tree.Path("Maildir"); }
    std::string Folders() const { return Root() + "/folders"; }
    std::string InboxMail() const { return Folders() + "/INBOX/.maildir"; }

    // Builds the store lazily, so a test can set limits before its first call. After store.reset()
    // the next call makes a fresh store on the same root, which stands for another run.
    MaildirStore& Store()
    {
        if (!store) {
            store = std::make_unique<MaildirStore>(SettingsFor(Root()), limits);
            store->Open();
        }
        return *store;
    }

    // Names of the children of id, in the order Children returns them. The Inbox is always first,
    // and the others follow in byte order, as the listing tests expect.
    std::vector<std::u16string> ChildNames(LONG id)
    {
        std::vector<std::u16string> names;
        for (LONG child : Store().Children(id)) {
            names.push_back(Store().Folder(child)->name);
        }
        return names;
    }

    FixtureTree tree;
    // Read only when Store() first builds the store, so a change made after that has no effect on
    // the current store.
    BatchLimits limits = kDefaultBatchLimits;
    std::unique_ptr<MaildirStore> store;
};

// A Maildir keeps its three directories under .maildir rather than directly in the folder's
// directory. This keeps them apart from sub-folders that may have the same names.
void ExpectMaildir(const std::string& folderDirectory)
{
    for (const char* sub : {"cur", "new", "tmp"}) {
        EXPECT_TRUE(IsDirectory(folderDirectory + "/.maildir/" + sub)) << folderDirectory << " lacks " << sub;
    }
}

// The store's own file at its top, by which it knows a directory for its own.
constexpr const char* kMark = "vellumir-store";

// Flattens a StoreError into "text [result]" and returns "no failure" when nothing throws.
// Exceptions of other types are not caught, so they fail the test.
std::string Describe(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const StoreError& failure) {
        return std::string(failure.what()) + " [" + std::to_string(failure.Result()) + "]";
    }
    return "no failure";
}

// Opening a root whose parents are missing and then reading from it creates nothing. This includes
// Children, Folder with an unknown id, a refused CreateFolder and Commit.
TEST_F(MaildirStoreTest, OpeningAndReadingWriteNothing)
{
    const std::string root = tree.Path("deep/er/Maildir");
    MaildirStore fresh(SettingsFor(root));
    fresh.Open();
    // The Inbox is listed even though nothing exists on disk yet.
    ASSERT_EQ(fresh.Children(MaildirStore::kRootId), std::vector<LONG>{MaildirStore::kInboxId});
    EXPECT_TRUE(fresh.Children(MaildirStore::kInboxId).empty());
    EXPECT_EQ(fresh.Folder(MaildirStore::kInboxId)->name, u"Inbox");
    EXPECT_EQ(fresh.Folder(MaildirStore::kRootId)->name, u"");
    EXPECT_EQ(fresh.Folder(7), nullptr);
    // A refused folder name yields nullopt rather than a throw, and it does not count as a first
    // write.
    EXPECT_EQ(fresh.CreateFolder(MaildirStore::kRootId, u"a/b"), std::nullopt);
    fresh.Commit();
    EXPECT_FALSE(Exists(tree.Path("deep"))) << "a store that nothing was written into is not made";
}

// The first folder or message written makes the store: the root with its parents, the mark,
// and the Inbox. What opens as missing and what opens as an empty directory end alike.
struct FirstWriteCase {
    // Shown by PrintTo as the case name.
    const char* why;
    // Performs one kind of first write on an opened store.
    std::function<void(MaildirStore&)> write;
};

const FirstWriteCase kFirstWrites[] = {
    {"a folder", [](MaildirStore& store) { ASSERT_TRUE(store.CreateFolder(MaildirStore::kRootId, u"Work")); }},
    {"the Inbox by name",
     [](MaildirStore& store) { ASSERT_TRUE(store.CreateFolder(MaildirStore::kRootId, u"inbox")); }},
    {"a message to the root", [](MaildirStore& store) { store.Deliver(MaildirStore::kRootId, kDated); }},
    {"a message to the Inbox", [](MaildirStore& store) { store.Deliver(MaildirStore::kInboxId, kDated); }},
    {"the Sent Items folder", [](MaildirStore& store) { store.SentItemsFolder(); }},
};

void PrintTo(const FirstWriteCase& c, std::ostream* out) { *out << c.why; }

class FirstWriteTest : public testing::TestWithParam<FirstWriteCase> {};

// Each write runs twice: once where the root and its parent are missing, and once where the root
// is an existing empty directory. Both must end with exactly folders/ and the mark.
TEST_P(FirstWriteTest, MakesTheStore)
{
    FixtureTree tree;
    tree.Dir("empty");
    for (const std::string& root : {tree.Path("missing/Maildir"), tree.Path("empty")}) {
        MaildirStore store(SettingsFor(root));
        store.Open();
        GetParam().write(store);
        store.Commit();
        ASSERT_TRUE(IsDirectory(root)) << root;
        EXPECT_EQ(List(root), (std::vector<std::string>{"folders", kMark})) << root;
        // The mark must be a plain file. A directory with that name makes a layout foreign, as a
        // ForeignCase shows.
        EXPECT_FALSE(IsDirectory(root + "/" + kMark));
        ExpectMaildir(root + "/folders/INBOX");
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, FirstWriteTest, testing::ValuesIn(kFirstWrites));

// After a reset, the new store opens the same root. The server's files beside it do not make it
// foreign, because the mark is there.
TEST_F(MaildirStoreTest, ReopensItsOwnStoreWithTheServersFilesBesideIt)
{
    Store().CreateFolder(MaildirStore::kRootId, u"Work");
    store.reset();
    tree.File("Maildir/dovecot-uidvalidity", "x");
    tree.File("Maildir/subscriptions", "Work\n");
    tree.File("Maildir/dovecot.index.other", "a file of a later server version");
    EXPECT_EQ(ChildNames(MaildirStore::kRootId), (std::vector<std::u16string>{u"Inbox", u"Work"}))
        << "the mark names the store its own, whatever else lies beside it";
}

// A directory without the mark that holds only what this store and the server write there (a
// store of an older version, or one the server has served) is the store: it is read as it is
// and marked when the first folder or message is written.
struct AdoptedCase {
    const char* why;
    std::vector<const char*> directories;
    std::vector<const char*> files;
};

// Each layout holds only the store's folders and known server files, with no mark. The "~old"
// folder and the dovecot-uidlist inside a folder are among the paths that must survive unchanged.
const AdoptedCase kAdoptedStores[] = {
    {"an empty folders/", {"Maildir/folders"}, {}},
    {"an older store the server has served",
     {"Maildir/folders/INBOX/.maildir/cur", "Maildir/folders/Work/.maildir/new",
      "Maildir/folders/Work/2024/.maildir/tmp", "Maildir/folders/~old/.maildir"},
     {"Maildir/subscriptions", "Maildir/dovecot-uidvalidity", "Maildir/dovecot-uidvalidity.65a1b2c3",
      "Maildir/dovecot.list.index", "Maildir/dovecot.list.index.log", "Maildir/dovecot.mailbox.log",
      "Maildir/folders/Work/.maildir/dovecot-uidlist"}},
    {"only the server's files", {}, {"Maildir/subscriptions", "Maildir/dovecot.list.index.log"}},
};

void PrintTo(const AdoptedCase& c, std::ostream* out) { *out << c.why; }

class AdoptedStoreTest : public testing::TestWithParam<AdoptedCase> {};

TEST_P(AdoptedStoreTest, IsReadUnchangedAndMarkedAtTheFirstWrite)
{
    FixtureTree tree;
    const AdoptedCase& c = GetParam();
    for (const char* directory : c.directories) {
        tree.Dir(directory);
    }
    for (const char* file : c.files) {
        tree.File(file, "server data");
    }
    const std::string root = tree.Path("Maildir");
    const auto before = Snapshot(root);
    MaildirStore store(SettingsFor(root));
    store.Open();
    store.Children(MaildirStore::kRootId);
    // Opening and listing may not create even the mark or the Inbox in an adopted store.
    EXPECT_EQ(Snapshot(root), before) << "reading writes nothing";

    ASSERT_TRUE(store.CreateFolder(MaildirStore::kRootId, u"New"));
    store.Commit();
    EXPECT_TRUE(Exists(root + "/" + kMark));
    ExpectMaildir(root + "/folders/INBOX");
    ExpectMaildir(root + "/folders/New");
    auto after = Snapshot(root);
    // Every path that existed before keeps its kind. New paths, such as the mark and the folders
    // just made, may be added.
    for (const auto& [path, kind] : before) {
        EXPECT_EQ(after[path], kind) << path << " is kept as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AdoptedStoreTest, testing::ValuesIn(kAdoptedStores));

struct ForeignCase {
    const char* why;
    std::vector<const char*> directories;
    std::vector<const char*> files;
};

// Each layout holds something the store does not write itself: a Maildir++ tree, stray files, a
// non-folder inside folders/, or a directory where the store or the server expects a file. Opening
// must refuse it.
const ForeignCase kForeignStores[] = {
    {"a dot-separated Maildir++ tree",
     {"Maildir/cur", "Maildir/new", "Maildir/tmp", "Maildir/.Sent/cur"},
     {"Maildir/cur/1.2.host:2,S"}},
    {"a Maildir whose folders are directories", {"Maildir/cur", "Maildir/new", "Maildir/tmp", "Maildir/Work/cur"}, {}},
    {"our folder tree beside another Maildir's Inbox", {"Maildir/folders/INBOX/.maildir/cur", "Maildir/new"}, {}},
    {"some other files", {}, {"Maildir/notes.txt"}},
    {"a user's directory with a folders/ sub-directory", {"Maildir/folders/Photos"}, {"Maildir/notes.txt"}},
    {"folders/ holding a directory that is no folder",
     {"Maildir/folders/INBOX/.maildir", "Maildir/folders/Photos/2023"},
     {}},
    {"folders/ holding a file", {"Maildir/folders/INBOX/.maildir"}, {"Maildir/folders/list.txt"}},
    {"a directory named like a server's file", {"Maildir/folders", "Maildir/subscriptions"}, {}},
    {"a directory named like our mark", {"Maildir/vellumir-store", "Maildir/Photos"}, {}},
};

void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.why; }

class ForeignStoreTest : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignStoreTest, IsRefusedAndLeftUntouched)
{
    FixtureTree tree;
    const ForeignCase& c = GetParam();
    for (const char* directory : c.directories) {
        tree.Dir(directory);
    }
    for (const char* file : c.files) {
        tree.File(file, "data");
    }
    // The snapshot covers the whole fixture tree, so nothing may be created beside the root
    // either.
    const auto before = Snapshot(tree.Root());
    MaildirStore store(SettingsFor(tree.Path("Maildir")));
    try {
        store.Open();
        ADD_FAILURE() << c.why << ": opened";
    } catch (const StoreError& failure) {
        const std::string text = failure.what();
        EXPECT_NE(text.find(tree.Path("Maildir")), std::string::npos) << text;
        // The failure must name the setting and the environment variable that choose another root.
        EXPECT_NE(text.find("store= in /home/u/.config/vellumir/store.conf (or VELLUMIR_STORE)"), std::string::npos)
            << text;
        // A refused opening carries a negative result code.
        EXPECT_LT(failure.Result(), 0);
    }
    // Once Open has failed, later calls throw too, instead of acting on the foreign directory.
    EXPECT_THROW(store.CreateFolder(MaildirStore::kRootId, u"Work"), StoreError) << "every call fails alike";
    EXPECT_EQ(Snapshot(tree.Root()), before) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ForeignStoreTest, testing::ValuesIn(kForeignStores));

// A root that exists as a regular file is refused with "is not a directory".
TEST_F(MaildirStoreTest, ARootThatIsAFileIsRefused)
{
    tree.File("Maildir", "not a directory");
    MaildirStore fileStore(SettingsFor(Root()));
    try {
        fileStore.Open();
        ADD_FAILURE() << "opened";
    } catch (const StoreError& failure) {
        EXPECT_NE(std::string(failure.what()).find("is not a directory"), std::string::npos) << failure.what();
    }
}

// Creating an existing folder returns its id with isNew false. A folder made under another gets
// that folder as its parentId and appears in both listings.
TEST_F(MaildirStoreTest, CreateFolderMakesAMaildirAndKeepsItsId)
{
    const std::optional<CreatedFolder> work = Store().CreateFolder(MaildirStore::kRootId, u"Work");
    ASSERT_TRUE(work);
    EXPECT_TRUE(work->isNew);
    ExpectMaildir(Folders() + "/Work");

    const std::optional<CreatedFolder> again = Store().CreateFolder(MaildirStore::kRootId, u"Work");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, work->id);
    EXPECT_FALSE(again->isNew);

    const std::optional<CreatedFolder> nested = Store().CreateFolder(work->id, u"2024");
    ASSERT_TRUE(nested);
    ExpectMaildir(Folders() + "/Work/2024");
    EXPECT_EQ(Store().Folder(nested->id)->parentId, work->id);
    EXPECT_EQ(Store().Children(work->id), std::vector<LONG>{nested->id});
    // Inbox comes first, then Work. The id that CreateFolder gave is the id that listing finds.
    EXPECT_EQ(Store().Children(MaildirStore::kRootId), (std::vector<LONG>{MaildirStore::kInboxId, work->id}))
        << "listing finds the same IDs";
}

// Since a folder's mail directories live under .maildir, cur, new and tmp are ordinary sub-folder
// names. Their directories sit beside .maildir.
TEST_F(MaildirStoreTest, MaildirsOwnDirectoryNamesAreFolderNamesToo)
{
    const LONG work = Store().CreateFolder(MaildirStore::kRootId, u"Work")->id;
    for (const char16_t* name : {u"cur", u"new", u"tmp"}) {
        ASSERT_TRUE(Store().CreateFolder(work, name)) << "refused";
    }
    EXPECT_EQ(ChildNames(work), (std::vector<std::u16string>{u"cur", u"new", u"tmp"}));
    EXPECT_EQ(List(Folders() + "/Work/.maildir"), (std::vector<std::string>{"cur", "new", "tmp"}))
        << "the folder's own mail directories are apart from its sub-folders";
}

// Each refused name gives nullopt under the root and under a sub-folder alike, and leaves the
// snapshot unchanged. Because "../escape" is refused, nothing appears beside the root.
TEST_F(MaildirStoreTest, RefusedNamesMakeNothing)
{
    const LONG work = Store().CreateFolder(MaildirStore::kRootId, u"Work")->id;
    const auto before = Snapshot(Root());
    for (const std::u16string& name :
         {std::u16string(u""), std::u16string(u"."), std::u16string(u".."), std::u16string(u"../escape"),
          std::u16string(u"a/b"), std::u16string(u"/tmp"), std::u16string(u".maildir"), std::u16string(u"x\0y", 3)}) {
        EXPECT_EQ(Store().CreateFolder(work, name), std::nullopt);
        EXPECT_EQ(Store().CreateFolder(MaildirStore::kRootId, name), std::nullopt);
    }
    // A leading tilde is refused at the top level. Under alpha, a "~sub" directory is listed, so
    // the rule is only shown for the root.
    EXPECT_EQ(Store().CreateFolder(MaildirStore::kRootId, u"~home"), std::nullopt);
    EXPECT_EQ(Snapshot(Root()), before);
    EXPECT_FALSE(Exists(tree.Path("escape")));
}

// At the top level any case of "inbox" gives the Inbox's fixed id, never a new folder, and
// folders/ holds only INBOX.
TEST_F(MaildirStoreTest, InboxInAnyCaseIsTheInbox)
{
    for (const char16_t* name : {u"inbox", u"INBOX", u"Inbox"}) {
        const std::optional<CreatedFolder> inbox = Store().CreateFolder(MaildirStore::kRootId, name);
        ASSERT_TRUE(inbox);
        EXPECT_EQ(inbox->id, MaildirStore::kInboxId);
        EXPECT_FALSE(inbox->isNew);
    }
    EXPECT_EQ(List(Folders()), std::vector<std::string>{"INBOX"});
    const LONG work = Store().CreateFolder(MaildirStore::kRootId, u"Work")->id;
    const std::optional<CreatedFolder> nestedInbox = Store().CreateFolder(work, u"inbox");
    ASSERT_TRUE(nestedInbox);
    // Below the top level, "inbox" is an ordinary name and makes a new folder.
    EXPECT_TRUE(nestedInbox->isNew) << "only the top level has an INBOX";
}

// Directories made behind the store's back are listed as folders: Zeta and alpha, with or without
// .maildir. Case variants of INBOX, a leading tilde at the top, a name that is not valid UTF-8, a
// plain file and a symlink are all left out.
TEST_F(MaildirStoreTest, ListsOnlyWhatTheServerShowsAsSelectableFolders)
{
    Store();
    tree.Dir("Maildir/folders/Zeta/.maildir/cur");
    tree.Dir("Maildir/folders/alpha");
    tree.Dir("Maildir/folders/inbox/.maildir");
    tree.Dir("Maildir/folders/Inbox");
    tree.Dir("Maildir/folders/~tilde");
    tree.Dir("Maildir/folders/bad\xff");
    tree.Dir("Maildir/folders/alpha/.maildir");
    tree.Dir("Maildir/folders/alpha/~sub");
    tree.File("Maildir/folders/file", "x");
    tree.Symlink("Maildir/folders/link", tree.Root());
    // Zeta precedes alpha because uppercase letters sort before lowercase ones in byte order.
    EXPECT_EQ(ChildNames(MaildirStore::kRootId), (std::vector<std::u16string>{u"Inbox", u"Zeta", u"alpha"}));
    // Index 2 is alpha, after the Inbox and Zeta.
    const LONG alpha = Store().Children(MaildirStore::kRootId)[2];
    EXPECT_EQ(ChildNames(alpha), std::vector<std::u16string>{u"~sub"});
}

// Ids belong to folders, not to positions. "0" sorts between the Inbox and A, so on the second
// listing A and B move from positions 1 and 2 to 2 and 3 but keep their ids.
TEST_F(MaildirStoreTest, ListingTwiceGivesTheSameIds)
{
    tree.Dir("Maildir");
    Store();
    tree.Dir("Maildir/folders/B");
    tree.Dir("Maildir/folders/A");
    const std::vector<LONG> first = Store().Children(MaildirStore::kRootId);
    tree.Dir("Maildir/folders/0");
    const std::vector<LONG> second = Store().Children(MaildirStore::kRootId);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[2], first[1]);
    EXPECT_EQ(second[3], first[2]);
    EXPECT_EQ(Store().Folder(second[1])->name, u"0");
}

// Each byte from 1 to 255, an empty message and LF line ends all pass through unchanged. Messages
// for the folder report that folder.
TEST_F(MaildirStoreTest, DeliversEveryByteUnchangedAndDatedFromItsHeader)
{
    std::string allBytes;
    for (int byte = 1; byte < 256; ++byte) {
        allBytes += static_cast<char>(byte);
    }
    const std::string lf = "Subject: lf\nDate: Tue, 15 Nov 1994 08:12:31 GMT\n\nline\nline\n";
    const LONG work = Store().CreateFolder(MaildirStore::kRootId, u"Work")->id;
    EXPECT_EQ(Store().Deliver(work, kDated).folderId, work);
    EXPECT_EQ(Store().Deliver(work, lf).folderId, work);
    EXPECT_EQ(Store().Deliver(work, allBytes).folderId, work);
    EXPECT_EQ(Store().Deliver(work, "").folderId, work);
    // Taken before Commit. Undated messages must carry a time within 60 seconds of it.
    const std::time_t before = std::time(nullptr);
    Store().Commit();

    const std::string mail = Folders() + "/Work/.maildir";
    // NewMessages gives contents in sorted order: the empty message, the run starting at byte 1,
    // then "Date…" and "Subject…".
    EXPECT_EQ(NewMessages(mail), (std::vector<std::string>{"", allBytes, kDated, lf}));
    EXPECT_TRUE(List(mail + "/tmp").empty());
    for (const std::string& name : List(mail + "/new")) {
        const std::string contents = FileContents(mail + "/new/" + name);
        const std::time_t mtime = ModificationTime(mail + "/new/" + name);
        if (contents == kDated) {
            EXPECT_EQ(mtime, kDatedTime);
        } else if (contents == lf) {
            // The lf message's GMT Date in seconds since the epoch.
            EXPECT_EQ(mtime, 784887151);
        } else {
            EXPECT_LE(std::abs(mtime - before), 60) << "undated messages keep the time of import";
        }
        // File names in new/ hold no slash and no colon. In cur/ a colon starts the info part that
        // carries the flags.
        EXPECT_EQ(name.find_first_of("/:"), std::string::npos) << name;
    }
}

// The info part (":2,flags") of each message file in mailDir/cur, by the message's bytes.
std::map<std::string, std::string> CurFlags(const std::string& mailDir)
{
    std::map<std::string, std::string> flags;
    for (const std::string& name : List(mailDir + "/cur")) {
        const std::size_t colon = name.find(':');
        flags[FileContents(mailDir + "/cur/" + name)] = colon == std::string::npos ? "(no info)" : name.substr(colon);
    }
    return flags;
}

// A message with no state goes to new/. Any Mozilla or Status state sends it to cur/ with an info
// part, even an empty one such as ":2," for "Status: O". Flag letters appear with system flags
// first, then keyword letters.
TEST_F(MaildirStoreTest, MessagesWithStateGoToCurWithTheirFlagsAndKeywordLetters)
{
    const std::string plain = "Subject: plain\n\nx\n";
    const std::string seenOnly = "Status: O\nSubject: seen by a mail program\n\nx\n";
    // The trailing spaces after the keys must not produce an empty keyword.
    const std::string tagged =
        "X-Mozilla-Status: 1005\nX-Mozilla-Status2: 00000000\nX-Mozilla-Keys: todo $label1     \n\nx\n";
    const std::string retagged = "X-Mozilla-Status: 0000\nX-Mozilla-Status2: 02800000\nX-Mozilla-Keys: TODO\n\ny\n";
    for (const std::string* message : {&plain, &seenOnly, &tagged, &retagged}) {
        Store().Deliver(MaildirStore::kInboxId, *message);
    }
    Store().Commit();

    EXPECT_EQ(NewMessages(InboxMail()), std::vector<std::string>{plain});
    // $Forwarded takes the first letter, then the tags in their order; known names keep theirs.
    EXPECT_EQ(CurFlags(InboxMail()),
              (std::map<std::string, std::string>{{seenOnly, ":2,"}, {tagged, ":2,FPSabc"}, {retagged, ":2,bcd"}}));
    EXPECT_EQ(FileContents(InboxMail() + "/dovecot-keywords"), "0 $Forwarded\n1 todo\n2 $label1\n3 $MDNSent\n");
    EXPECT_TRUE(List(InboxMail() + "/tmp").empty());
}

// FinishWrites waits for the pending writes and writes the keyword table, but moves no message
// into cur/. The table therefore exists before any message that uses letter a can be seen.
TEST_F(MaildirStoreTest, AKeywordTableIsWrittenBeforeTheMessagesThatUseItAreVisible)
{
    Store().Deliver(MaildirStore::kInboxId, std::string_view("X-Mozilla-Keys: later\n\nx\n"));
    Store().FinishWrites();
    EXPECT_EQ(FileContents(InboxMail() + "/dovecot-keywords"), "0 later\n");
    EXPECT_TRUE(List(InboxMail() + "/cur").empty());
    Store().Commit();
    EXPECT_EQ(CurFlags(InboxMail()), (std::map<std::string, std::string>{{"X-Mozilla-Keys: later\n\nx\n", ":2,a"}}));
}

// An existing table is kept. Its unreadable line and its index 40, which lies beyond the 26
// letters, are dropped when it is rewritten. "later" matches "Later" at d, and the new name fresh
// fills the first gap, b, so the flags read a, b, d.
TEST_F(MaildirStoreTest, AFolderKeepsTheKeywordTableItHasAndFillsItsGaps)
{
    tree.File("Maildir/folders/INBOX/.maildir/dovecot-keywords", "0 work\n3 Later\nnot a line\n40 too far\n");
    tree.Dir("Maildir/folders/INBOX/.maildir/cur");
    tree.Dir("Maildir/folders/INBOX/.maildir/new");
    tree.Dir("Maildir/folders/INBOX/.maildir/tmp");
    // The mark makes the hand-built tree the store's own rather than foreign.
    tree.File("Maildir/vellumir-store", "");
    const std::string message = "X-Mozilla-Keys: later fresh work\n\nx\n";
    Store().Deliver(MaildirStore::kInboxId, message);
    Store().Commit();
    EXPECT_EQ(CurFlags(InboxMail()), (std::map<std::string, std::string>{{message, ":2,abd"}}));
    EXPECT_EQ(FileContents(InboxMail() + "/dovecot-keywords"), "0 work\n1 fresh\n3 Later\n");
}

// A keyword table that cannot be written fails the message that needed it, with the path and the
// reason, before the message is handed over; the letter is not taken, and other messages go on.
TEST_F(MaildirStoreTest, AKeywordTableThatCannotBeWrittenFailsItsMessageOnly)
{
    Store().Deliver(MaildirStore::kInboxId, std::string_view("Subject: first\n\nx\n"));
    // The non-empty directory at the table's temporary path makes creating it there fail with
    // "File exists".
    tree.Dir("Maildir/folders/INBOX/.maildir/dovecot-keywords.lock/held");
    std::string failure;
    try {
        Store().Deliver(MaildirStore::kInboxId, std::string_view("X-Mozilla-Keys: todo\n\nx\n"));
    } catch (const StoreError& error) {
        failure = error.what();
    }
    EXPECT_EQ(failure, "Cannot write the keywords of folder " + InboxMail() + "/dovecot-keywords.lock: File exists");
    Store().Deliver(MaildirStore::kInboxId, std::string_view("X-Mozilla-Status: 0001\n\nread\n"));
    Store().Commit();
    EXPECT_EQ(CurFlags(InboxMail()),
              (std::map<std::string, std::string>{{"X-Mozilla-Status: 0001\n\nread\n", ":2,S"}}));
    EXPECT_EQ(NewMessages(InboxMail()), std::vector<std::string>{"Subject: first\n\nx\n"});

    std::filesystem::remove_all(InboxMail() + "/dovecot-keywords.lock");
    Store().Deliver(MaildirStore::kInboxId, std::string_view("X-Mozilla-Keys: later\n\ny\n"));
    Store().Commit();
    EXPECT_EQ(FileContents(InboxMail() + "/dovecot-keywords"), "0 later\n");
}

// What is left out is counted per folder, each folder with its own 26 letters; messages for the
// root count for the Inbox, and a duplicate that is not stored leaves nothing out.
TEST_F(MaildirStoreTest, KeywordsBeyondTheTwentySixOfAFolderAreDroppedNotTheMessage)
{
    // tag0 to tag26 make 27 names, one more than the 26 letters.
    std::string tags;
    for (int i = 0; i < 27; ++i) {
        tags += " tag" + std::to_string(i);
    }
    const std::string crowded = "X-Mozilla-Keys:" + tags + "\n\ncrowded\n";
    // tag3 already has letter d in the Inbox, while one-more finds no letter left. The message is
    // stored with S and d, and one name is counted as left out.
    const std::string late = "X-Mozilla-Keys: tag3 one-more\nX-Mozilla-Status: 0001\n\nlate\n";
    // Tags that are no IMAP keyword: a system flag, a parenthesis, non-ASCII text.
    const std::string odd = "X-Mozilla-Keys: \\Seen (x) caf\xc3\xa9 ok\n\nodd\n";
    Store().Deliver(MaildirStore::kInboxId, crowded);
    // A message for the root goes to the Inbox, so what it leaves out counts for the Inbox.
    Store().Deliver(MaildirStore::kRootId, late);
    const LONG work = Store().CreateFolder(MaildirStore::kRootId, u"Work")->id;
    const LONG archives = Store().CreateFolder(MaildirStore::kRootId, u"Archives")->id;
    const LONG year = Store().CreateFolder(archives, u"2023")->id;
    Store().Deliver(work, crowded);
    Store().Deliver(year, odd);
    // The second copy is a duplicate and is not stored, so its three odd tags add nothing to the
    // count.
    Store().Deliver(year, odd);
    Store().Deliver(archives, std::string_view("X-Mozilla-Keys: fine\n\nfine\n"));
    Store().Commit();
    EXPECT_EQ(CurFlags(InboxMail()),
              (std::map<std::string, std::string>{{crowded, ":2,abcdefghijklmnopqrstuvwxyz"}, {late, ":2,Sd"}}));
    EXPECT_EQ(CurFlags(Folders() + "/Work/.maildir"),
              (std::map<std::string, std::string>{{crowded, ":2,abcdefghijklmnopqrstuvwxyz"}}));
    EXPECT_EQ(CurFlags(Folders() + "/Archives/2023/.maildir"), (std::map<std::string, std::string>{{odd, ":2,a"}}));
    // Inbox has 2: tag26 and one-more. Work has 1: tag26. 2023 has 3: \Seen, (x) and the non-ASCII
    // tag. Archives lost nothing, so it has no entry at all.
    EXPECT_EQ(Store().KeywordsLeftOut(),
              (std::map<LONG, std::uint64_t>{{MaildirStore::kInboxId, 2}, {work, 1}, {year, 3}}));
}

TEST_F(MaildirStoreTest, MessagesForTheRootGoToTheInbox)
{
    EXPECT_EQ(Store().Deliver(MaildirStore::kRootId, kDated).folderId, MaildirStore::kInboxId);
    Store().Commit();
    EXPECT_EQ(NewMessages(InboxMail()), std::vector<std::string>{kDated});
}

// A folder that another run listed as a bare directory gets cur, new and tmp when a message
// arrives for it.
TEST_F(MaildirStoreTest, AListedFolderWithoutMailDirectoriesGetsThemAtItsFirstMessage)
{
    Store();
    // Another run made the store meanwhile, with a folder whose mail directories are not there yet.
    tree.File("Maildir/vellumir-store", "");
    tree.Dir("Maildir/folders/Parent");
    // Index 1 is Parent, after the Inbox.
    const LONG parent = Store().Children(MaildirStore::kRootId)[1];
    Store().Deliver(parent, kDated);
    Store().Commit();
    ExpectMaildir(Folders() + "/Parent");
    EXPECT_EQ(NewMessages(Folders() + "/Parent/.maildir"), std::vector<std::string>{kDated});
}

// The limits give a message count and a byte count. The third delivery reaches the count and
// commits all three. FinishWrites only waits: the first two stay in tmp/ until then.
TEST_F(MaildirStoreTest, MessagesStayOutOfNewUntilTheirBatchIsCommitted)
{
    limits = BatchLimits{3, 1u << 30};
    Store().Deliver(MaildirStore::kInboxId, "one");
    Store().Deliver(MaildirStore::kInboxId, "two");
    Store().FinishWrites();
    EXPECT_TRUE(List(InboxMail() + "/new").empty());
    EXPECT_EQ(List(InboxMail() + "/tmp").size(), 2u);
    Store().Deliver(MaildirStore::kInboxId, "three");
    EXPECT_EQ(NewMessages(InboxMail()), (std::vector<std::string>{"one", "three", "two"}));
    EXPECT_TRUE(List(InboxMail() + "/tmp").empty());

    Store().Deliver(MaildirStore::kInboxId, "four");
    // Releasing the store commits the fourth message, which is still below the count.
    store.reset();
    EXPECT_EQ(NewMessages(InboxMail()).size(), 4u) << "releasing the store commits the last batch";
    EXPECT_TRUE(List(InboxMail() + "/tmp").empty());
}

// The byte limit is 10. Five bytes stay pending, and the second five bring the total to 10, which
// commits both.
TEST_F(MaildirStoreTest, ABatchIsAlsoCommittedByItsSize)
{
    limits = BatchLimits{1000, 10};
    Store().Deliver(MaildirStore::kInboxId, "12345");
    EXPECT_TRUE(List(InboxMail() + "/new").empty());
    Store().Deliver(MaildirStore::kInboxId, "67890");
    EXPECT_EQ(List(InboxMail() + "/new").size(), 2u);
}

// The contents of every message a reader sees in mailDir (cur/ and new/), sorted.
std::vector<std::string> VisibleMessages(const std::string& mailDir)
{
    std::vector<std::string> messages;
    for (const char* sub : {"/cur/", "/new/"}) {
        for (const std::string& name : List(mailDir + sub)) {
            messages.push_back(FileContents(mailDir + sub + name));
        }
    }
    std::sort(messages.begin(), messages.end());
    return messages;
}

// Whether each delivery stored its message.
std::vector<bool> StoredFlags(MaildirStore& store, LONG folder, const std::vector<std::string>& messages)
{
    std::vector<bool> stored;
    for (const std::string& message : messages) {
        stored.push_back(store.Deliver(folder, message).stored);
    }
    return stored;
}

// A fresh store finds the first run's copies by their contents. The same message with other
// X-Mozilla status headers and no Keys line, and the plain one behind a leading "From " line, all
// count as held. A one-byte change in the body does not.
TEST_F(MaildirStoreTest, ARerunStoresOnlyWhatTheFolderDoesNotHold)
{
    const std::string read = "X-Mozilla-Status: 0001\nX-Mozilla-Keys: todo\nSubject: a\n\nsame length\n";
    const std::string plain = "Subject: b\n\nbody\n";
    EXPECT_EQ(StoredFlags(Store(), MaildirStore::kInboxId, {read, plain}), (std::vector<bool>{true, true}));
    Store().Commit();
    // TakeStored hands over the messages stored so far. After the reset, a duplicate adds nothing
    // to it.
    EXPECT_EQ(Store().TakeStored().size(), 2u);
    const auto before = Snapshot(Root());

    // A new store object, as a second run of the program has, meets what the first one stored.
    store.reset();
    const std::string reread = "X-Mozilla-Status: 0005\nX-Mozilla-Status2: 00800000\nSubject: a\n\nsame length\n";
    const std::string sameLengthOtherBytes = "X-Mozilla-Status: 0001\nSubject: a\n\nsame lenGth\n";
    const std::string fromLine = "From b@example.org Mon Jan  5 10:00:00 2004\nSubject: b\n\nbody\n";
    EXPECT_EQ(StoredFlags(Store(), MaildirStore::kInboxId, {read, reread, fromLine, plain}),
              (std::vector<bool>{false, false, false, false}));
    Store().Commit();
    EXPECT_TRUE(Store().TakeStored().empty()) << "a message already there is no new message";
    // Finding a duplicate leaves the stored copy's name, flags and bytes exactly as they were.
    EXPECT_EQ(Snapshot(Root()), before) << "the stored copies keep their names, flags and bytes";

    EXPECT_EQ(StoredFlags(Store(), MaildirStore::kInboxId, {sameLengthOtherBytes}), std::vector<bool>{true});
    Store().Commit();
    // Sorted by contents: "Subject: b" first, then the two X-Mozilla messages, where "Subject"
    // sorts before "X-Mozilla-Keys".
    EXPECT_EQ(VisibleMessages(InboxMail()), (std::vector<std::string>{plain, sameLengthOtherBytes, read}));
}

// With a count of two, the first copy of one is still in tmp/ when its twin comes. The second two
// comes after the batch holding the first has been committed. Both twins must be found.
TEST_F(MaildirStoreTest, ACopyWithinOneRunIsFoundWhereverItsTwinIs)
{
    limits = BatchLimits{2, 1u << 30};
    const LONG work = Store().CreateFolder(MaildirStore::kRootId, u"Work")->id;
    const std::string one = "Subject: one\n\nx\n";
    const std::string two = "Subject: two\n\nx\n";
    // The first copy of one is written behind the caller and waits in tmp/ when its twin comes;
    // two comes again after its batch was committed.
    EXPECT_EQ(StoredFlags(Store(), work, {one, one, two, "Subject: three\n\nx\n", two}),
              (std::vector<bool>{true, false, true, true, false}));
    EXPECT_EQ(Store().Deliver(MaildirStore::kInboxId, one).stored, true) << "another folder holds its own copy";
    // Two drafts of one long message that differ in the middle alone are two messages.
    std::string draft = "Subject: draft\n\n" + std::string(20000, 'x');
    std::string edited = draft;
    edited[10000] = 'y';
    EXPECT_EQ(StoredFlags(Store(), MaildirStore::kInboxId, {draft, edited, edited}),
              (std::vector<bool>{true, true, false}));
    Store().Commit();
    // Work holds one, two and three, each once.
    EXPECT_EQ(VisibleMessages(Folders() + "/Work/.maildir").size(), 3u);
    EXPECT_EQ(VisibleMessages(InboxMail()), (std::vector<std::string>{draft, edited, one}));
}

// Receipts: one header section, bodies of one length that differ.
std::string Receipt(int number)
{
    const std::string digits = std::to_string(10000 + number);
    return "From: shop@example.org\nSubject: Your receipt\n\nReceipt number " + digits + "\n";
}

// The rerun must match each of the 50 stored receipts to its own file and store only receipt 50.
TEST_F(MaildirStoreTest, MessagesOfOneLengthAndHeaderAreEachReadOnceNotForEveryNewcomer)
{
    std::vector<std::string> receipts;
    for (int i = 0; i < 50; ++i) {
        receipts.push_back(Receipt(i));
    }
    EXPECT_EQ(StoredFlags(Store(), MaildirStore::kInboxId, receipts), std::vector<bool>(50, true));
    Store().Commit();
    store.reset();
    std::vector<std::string> again = receipts;
    again.push_back(Receipt(50));
    std::vector<bool> expected(50, false);
    expected.push_back(true);
    EXPECT_EQ(StoredFlags(Store(), MaildirStore::kInboxId, again), expected) << "a rerun finds each one";
    Store().Commit();

    // Every message is known by its digest now. Were the stored ones read again for each newcomer
    // of their length, these changed files would be taken for the newcomer's twin.
    const std::string newcomer = Receipt(51);
    // Each file in new/ keeps its name and length but gets the newcomer's bytes. A store that read
    // the files again would find the newcomer held.
    for (const std::string& name : List(InboxMail() + "/new")) {
        tree.File("Maildir/folders/INBOX/.maildir/new/" + name, newcomer);
    }
    EXPECT_TRUE(Store().Deliver(MaildirStore::kInboxId, newcomer).stored);
}

// The first store notices the move into cur/ with ":2,S" and still finds moved. It stores deleted
// again because its file is gone. After a reset, that new copy is committed, so the next run finds
// both.
TEST_F(MaildirStoreTest, AMessageIsFoundAgainAfterTheServerMovedItAndForgottenOnceItIsGone)
{
    const std::string moved = "Subject: read on the server\n\nx\n";
    const std::string deleted = "Subject: deleted on the server\n\nx\n";
    Store().Deliver(MaildirStore::kInboxId, moved);
    Store().Deliver(MaildirStore::kInboxId, deleted);
    Store().Commit();
    // The server moves new mail into cur/ with its flags, and removes what a user expunges.
    for (const std::string& name : List(InboxMail() + "/new")) {
        const std::string path = InboxMail() + "/new/" + name;
        if (FileContents(path) == moved) {
            std::filesystem::rename(path, InboxMail() + "/cur/" + name + ":2,S");
        } else {
            std::filesystem::remove(path);
        }
    }
    EXPECT_EQ(StoredFlags(Store(), MaildirStore::kInboxId, {moved, deleted}), (std::vector<bool>{false, true}));
    store.reset();
    EXPECT_EQ(StoredFlags(Store(), MaildirStore::kInboxId, {moved, deleted}), (std::vector<bool>{false, false}));
}

// Files named by the server, without the store's own length part, are read to be compared. theirs
// matches despite its other X-Mozilla-Status. The hidden file in cur/ and the unfinished file in
// tmp/ do not count as held, so those two messages are stored.
TEST_F(MaildirStoreTest, MessagesWithoutTheLengthInTheirNamesAreReadToBeCompared)
{
    const std::string theirs = "X-Mozilla-Status: 0000\nSubject: put there by the server\n\nx\n";
    tree.File("Maildir/vellumir-store", "");
    tree.File("Maildir/folders/INBOX/.maildir/new/1073296800.M1P2.server", theirs);
    tree.File("Maildir/folders/INBOX/.maildir/cur/1073296801.M1P2.server,S=50:2,S", "Subject: other\n\nx\n");
    tree.File("Maildir/folders/INBOX/.maildir/cur/.hidden", "Subject: hidden\n\nx\n");
    tree.Dir("Maildir/folders/INBOX/.maildir/tmp");
    tree.File("Maildir/folders/INBOX/.maildir/tmp/1073296802.M1P2.server", "Subject: unfinished\n\nx\n");
    EXPECT_EQ(StoredFlags(Store(), MaildirStore::kInboxId,
                          {"X-Mozilla-Status: 0001\nSubject: put there by the server\n\nx\n", "Subject: other\n\nx\n",
                           "Subject: hidden\n\nx\n", "Subject: unfinished\n\nx\n"}),
              (std::vector<bool>{false, false, true, true}));
}

// With keepDuplicates set, every copy is stored within one run and across runs: three files in
// all.
TEST_F(MaildirStoreTest, KeepingDuplicatesStoresEveryCopy)
{
    StoreSettings settings = SettingsFor(Root());
    settings.keepDuplicates = true;
    store = std::make_unique<MaildirStore>(settings);
    EXPECT_EQ(StoredFlags(*store, MaildirStore::kInboxId, {"a", "a"}), (std::vector<bool>{true, true}));
    store.reset();
    store = std::make_unique<MaildirStore>(settings);
    EXPECT_EQ(StoredFlags(*store, MaildirStore::kInboxId, {"a"}), std::vector<bool>{true});
    store.reset();
    EXPECT_EQ(NewMessages(InboxMail()), (std::vector<std::string>{"a", "a", "a"}));
}

// The Sent Items folder takes the configured name and is made on the first call. A later call
// returns the same id with isNew false.
TEST_F(MaildirStoreTest, SentItemsIsMadeOnFirstNeedUnderItsSetting)
{
    store = std::make_unique<MaildirStore>(SettingsFor(Root(), u"Gesendete Objekte"));
    const CreatedFolder first = store->SentItemsFolder();
    EXPECT_TRUE(first.isNew);
    ExpectMaildir(Folders() + "/Gesendete Objekte");
    const CreatedFolder second = store->SentItemsFolder();
    EXPECT_EQ(second.id, first.id);
    EXPECT_FALSE(second.isNew);
    EXPECT_EQ(store->Folder(first.id)->name, u"Gesendete Objekte");
}

// The Sent Items name is a setting: a name the store would refuse for a folder fails the opening,
// before any folder or message of the run is written, and the text shows it whole.
TEST_F(MaildirStoreTest, ASentItemsNameThatCannotBeAFolderFailsTheOpening)
{
    // Each name is shown in quotes, with NUL written as \0 and a tab as \x09.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"Sent/Items", "\"Sent/Items\""},
        {u"..", "\"..\""},
        {u"~Sent", "\"~Sent\""},
        {std::u16string(u"Sent\0Items", 10), "\"Sent\\0Items\""},
        {u"Sent\tItems", "\"Sent\\x09Items\""},
    };
    for (const auto& [name, shown] : cases) {
        MaildirStore bad(SettingsFor(Root(), name));
        EXPECT_EQ(Describe([&] { bad.Open(); }),
                  "The Sent Items folder name " + shown +
                      " cannot be a folder name. Change sent-items= in /home/u/.config/vellumir/store.conf (or "
                      "VELLUMIR_SENT_ITEMS). [" +
                      std::to_string(E_INVALIDARG) + "]");
        EXPECT_THROW(bad.CreateFolder(MaildirStore::kRootId, u"Work"), StoreError) << "every call fails alike";
        // The opening fails before anything is written, so even the root is never made.
        EXPECT_FALSE(Exists(Root())) << shown;
    }
}

// ---- Failures of the disk

// Lets every user read and enter the store, which the store itself makes private.
void OpenForReading(const std::string& root)
{
    namespace fs = std::filesystem;
    // Every permission except write for group and others, so the owner keeps write and everyone
    // may read and enter. Only directories are changed, since entering them is what reading needs.
    fs::permissions(root, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory()) {
            fs::permissions(entry.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
        }
    }
}

TEST_F(MaildirStoreTest, AStoreTheUserMayNotWriteFailsWithThePathAndTheReason)
{
    const LONG work = Store().CreateFolder(MaildirStore::kRootId, u"Work")->id;
    store.reset();
    OpenForReading(Root());
    const auto before = Snapshot(Root());
    const std::string root = Root();
    // The first callback returns empty only when the root is not writable for the user it runs as.
    // The second performs the writes as that user and returns both failure texts joined by a
    // newline.
    const UnprivilegedResult result =
        RunAsUnprivileged([&] { return access(root.c_str(), W_OK) == 0 ? "the store stays writable" : ""; },
                          [&] {
                              MaildirStore readOnly(SettingsFor(root));
                              readOnly.Open();
                              readOnly.Children(MaildirStore::kRootId);
                              return Describe([&] { readOnly.CreateFolder(work, u"New"); }) + "\n" + Describe([&] {
                                         readOnly.Deliver(work, kDated);
                                         readOnly.FinishWrites();
                                     });
                          });
    if (!result.ran) {
        GTEST_SKIP() << result.skipReason;
    }
    // The system's reason, then the result code derived from the access-denied error.
    const std::string denied = ": Permission denied [" + std::to_string(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) + "]";
    const std::string folderLine = "Cannot create folder " + root + "/folders/Work/New" + denied;
    const std::string messageStart = "Cannot create message " + root + "/folders/Work/.maildir/tmp/";
    ASSERT_TRUE(result.output.starts_with(folderLine + "\n")) << result.output;
    const std::string messageLine = result.output.substr(folderLine.size() + 1);
    // The message's name in tmp/ is not predictable, so only its start and end are checked.
    EXPECT_TRUE(messageLine.starts_with(messageStart) && messageLine.ends_with(denied)) << messageLine;
    EXPECT_EQ(Snapshot(Root()), before);
}

// A batch may hold messages of several folders, in any order of delivery; each lands in its own
// folder, and a folder whose new/ is gone loses its messages only, with the reason.
TEST_F(MaildirStoreTest, ABatchAcrossFoldersDeliversEachMessageIntoItsOwnFolder)
{
    // The count of five is reached by a3, so the first batch commits messages for A and B
    // together, each into its own folder.
    limits = BatchLimits{5, 1u << 30};
    const LONG a = Store().CreateFolder(MaildirStore::kRootId, u"A")->id;
    const LONG b = Store().CreateFolder(MaildirStore::kRootId, u"B")->id;
    const std::string mailA = Folders() + "/A/.maildir";
    const std::string mailB = Folders() + "/B/.maildir";
    for (const auto& [folder, text] :
         std::vector<std::pair<LONG, std::string>>{{a, "a1"}, {b, "b1"}, {a, "a2"}, {b, "b2"}, {a, "a3"}}) {
        Store().Deliver(folder, text);
    }
    EXPECT_EQ(NewMessages(mailA), (std::vector<std::string>{"a1", "a2", "a3"}));
    EXPECT_EQ(NewMessages(mailB), (std::vector<std::string>{"b1", "b2"}));

    const LONG c = Store().CreateFolder(MaildirStore::kRootId, u"C")->id;
    const std::string mailC = Folders() + "/C/.maildir";
    Store().Deliver(c, "c1");
    Store().Deliver(a, "a4");
    Store().Deliver(c, "c2");
    // c1, a4 and c2 are still pending when C's new/ is removed. The commit moves a4 and reports
    // C's two as not stored.
    ASSERT_EQ(rmdir((mailC + "/new").c_str()), 0);
    const std::string failure = Describe([&] { Store().Commit(); });
    EXPECT_TRUE(failure.starts_with("Cannot deliver message " + mailC + "/new/")) << failure;
    EXPECT_NE(failure.find(": No such file or directory (2 messages of this batch not stored)"), std::string::npos)
        << failure;
    EXPECT_EQ(NewMessages(mailA), (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
    // The messages that could not be moved are removed from tmp/ rather than left there.
    EXPECT_TRUE(List(mailC + "/tmp").empty()) << "messages that were not stored stay nowhere";
    EXPECT_TRUE(List(mailA + "/tmp").empty());
}

TEST_F(MaildirStoreTest, AMessageThatCannotBeMovedIntoNewIsReportedAndRemoved)
{
    // Asking for "Inbox" makes the store and its Inbox, so they exist before permissions are
    // narrowed.
    Store().CreateFolder(MaildirStore::kRootId, u"Inbox");
    store.reset();
    OpenForReading(Root());
    // tmp/ is writable by anyone while new/ is not, so the message can be written but not moved
    // into new/.
    chmod((InboxMail() + "/tmp").c_str(), 0777);
    const std::string root = Root();
    const std::string newDir = InboxMail() + "/new";
    const UnprivilegedResult result =
        RunAsUnprivileged([&] { return access(newDir.c_str(), W_OK) == 0 ? "new/ stays writable" : ""; },
                          [&] {
                              MaildirStore store(SettingsFor(root));
                              store.Open();
                              store.Deliver(MaildirStore::kInboxId, kDated);
                              return Describe([&] { store.Commit(); });
                          });
    if (!result.ran) {
        GTEST_SKIP() << result.skipReason;
    }
    const std::string reason = ": Permission denied (1 message of this batch not stored) [" +
                               std::to_string(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) + "]";
    EXPECT_TRUE(result.output.starts_with("Cannot deliver message " + newDir + "/")) << result.output;
    EXPECT_TRUE(result.output.ends_with(reason)) << result.output;
    EXPECT_TRUE(List(InboxMail() + "/tmp").empty());
    EXPECT_TRUE(List(newDir).empty());
}

// A 64 KiB file system holds the small message but not one of 256 KiB.
TEST(MaildirStoreDiskTest, AFullDiskFailsTheMessageAndLeavesNoFileBehind)
{
    SmallFileSystem disk("size=64k");
    if (!disk.Mounted()) {
        GTEST_SKIP() << disk.Reason();
    }
    MaildirStore store(SettingsFor(disk.Path()));
    store.Open();
    store.Deliver(MaildirStore::kInboxId, "small");
    const std::string big(256 * 1024, 'x');
    // Messages are written behind the caller: the failure comes with the next call that waits.
    const std::string text = Describe([&] {
        store.Deliver(MaildirStore::kInboxId, big);
        store.FinishWrites();
    });
    EXPECT_NE(text.find("Cannot write message " + disk.Path() + "/folders/INBOX/.maildir/tmp/"), std::string::npos)
        << text;
    EXPECT_NE(text.find(": No space left on device [" + std::to_string(HRESULT_FROM_WIN32(ERROR_DISK_FULL)) + "]"),
              std::string::npos)
        << text;
    const std::string mail = disk.Path() + "/folders/INBOX/.maildir";
    // The failed file is gone. Only "small", waiting for its commit, remains.
    EXPECT_EQ(List(mail + "/tmp").size(), 1u) << "only the earlier message, waiting for its commit";

    // Every failure since the last report is counted; the messages written are still committed.
    store.Deliver(MaildirStore::kInboxId, big + "2");
    store.Deliver(MaildirStore::kInboxId, big + "3");
    // The failures since the last report are counted together. The commit still moves "small" into
    // new/.
    const std::string both = Describe([&] { store.Commit(); });
    EXPECT_TRUE(both.ends_with(": No space left on device (2 messages not stored) [" +
                               std::to_string(HRESULT_FROM_WIN32(ERROR_DISK_FULL)) + "]"))
        << both;
    EXPECT_EQ(NewMessages(mail), std::vector<std::string>{"small"});
    EXPECT_TRUE(List(mail + "/tmp").empty());
    EXPECT_EQ(Describe([&] { store.Commit(); }), "no failure") << "a failure is reported once";
}

// Room for exactly two more entries lets the folder's directory and its .maildir be made, but not
// cur/.
TEST(MaildirStoreDiskTest, AFolderThatCannotBeMadeWholeIsNotLeftHalfMade)
{
    SmallFileSystem disk("size=1m");
    if (!disk.Mounted()) {
        GTEST_SKIP() << disk.Reason();
    }
    MaildirStore store(SettingsFor(disk.Path()));
    store.CreateFolder(MaildirStore::kRootId, u"Inbox");
    // Room for two more directories: the new folder's own and its .maildir, not its cur/.
    ASSERT_TRUE(disk.LimitNewEntries(2));
    const std::string text = Describe([&] { store.CreateFolder(MaildirStore::kRootId, u"Work"); });
    EXPECT_NE(text.find("Cannot create folder " + disk.Path() + "/folders/Work/.maildir/"), std::string::npos) << text;
    EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
    // The half-made Work is removed entirely, so folders/ holds only INBOX.
    EXPECT_EQ(List(disk.Path() + "/folders"), std::vector<std::string>{"INBOX"});
}

TEST(MaildirStoreDiskTest, AReadOnlyStoreFailsWithTheReason)
{
    SmallFileSystem disk("size=1m");
    if (!disk.Mounted()) {
        GTEST_SKIP() << disk.Reason();
    }
    {
        MaildirStore store(SettingsFor(disk.Path()));
        // Making the Inbox writes the store while the file system is still writable. The scope
        // releases the store before it becomes read-only.
        store.CreateFolder(MaildirStore::kRootId, u"Inbox");
    }
    if (!disk.MakeReadOnly()) {
        GTEST_SKIP() << "cannot make the small file system read-only";
    }
    MaildirStore store(SettingsFor(disk.Path()));
    store.Open();
    // The result code derived from the write-protect error, which both failures carry.
    const std::string hr = std::to_string(HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT));
    EXPECT_EQ(Describe([&] { store.CreateFolder(MaildirStore::kRootId, u"Work"); }),
              "Cannot create folder " + disk.Path() + "/folders/Work: Read-only file system [" + hr + "]");
    const std::string text = Describe([&] {
        store.Deliver(MaildirStore::kInboxId, kDated);
        store.FinishWrites();
    });
    EXPECT_NE(text.find("Cannot create message " + disk.Path() + "/folders/INBOX/.maildir/tmp/"), std::string::npos)
        << text;
    EXPECT_NE(text.find(": Read-only file system [" + hr + "]"), std::string::npos) << text;
}

}  // namespace
