// Whole Thunderbird profiles on disk, shaped as the application leaves them, and the mail
// directories read from them in import order.
#include "engine/thunderbird_profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "store/com_error.h"
#include "store/failure_text.h"
#include "tests/support/fixture_tree.h"
#include "tests/engine/thunderbird_profile_fixture.h"

// Printer that gtest uses, when one is visible for the type, to show a ProfileMailDirectory in a
// failed match. Each target segment is printed after a '/', so the account on top, whose
// targetPath is empty, prints as "{ <- dir (mbox), account X}", and a folder named Work prints as
// "{/Work <- ...}".
void PrintTo(const ProfileMailDirectory& place, std::ostream* out)
{
    *out << "{";
    for (const std::u16string& name : place.targetPath) {
        *out << "/" << Narrow(name);
    }
    *out << " <- " << Narrow(place.directory) << (place.storage == MailStorage::Maildir ? " (maildir)" : " (mbox)")
         << ", account " << Narrow(place.accountName) << "}";
}

namespace {

using ::testing::ElementsAreArray;

// One expected mail directory in short form. An empty target marks the account on top, whose mail
// goes to the root rather than into a folder of its own. storage defaults to Mbox, so only Maildir
// cases name it.
struct Expected {
    std::vector<std::u16string> target;
    // Relative to the fixture tree; the test turns it into a full path with tree.WidePath before
    // comparing.
    std::string directory;  // under the fixture tree
    const char16_t* account;
    MailStorage storage = MailStorage::Mbox;
};

// One profile scenario. shape runs after UsualAccounts and before Write, so it can edit the usual
// prefs with Set and Unset or add files to the tree. log is every note the reader gives, joined in
// order.
struct ProfileCase {
    const char* why;
    std::function<void(FixtureTree&, Profile&)> shape;  // after the usual accounts
    std::vector<Expected> expected;
    std::string log;  // "{root}" stands for the fixture tree
};

// Failure messages show the case's description instead of a dump of the struct.
void PrintTo(const ProfileCase& scenario, std::ostream* out) { *out << scenario.why; }

// Fixture-relative directories of the three usual accounts, under the profile directory "p".
const std::string kImap = "p/ImapMail/imap.example.com";
const std::string kPop = "p/Mail/pop.example.net";
const std::string kLocal = "p/Mail/Local Folders";
// An absolute path outside the fixture tree. With "-1" appended, neither it nor the matching
// relative form exists.
const std::string kOldImap = "/home/ann/.thunderbird/k3x9.default-release/ImapMail/imap.example.com";

// The first case is the unchanged usual profile. Each later case changes one thing. The expected
// order is the account on top first, then the others in the order of mail.accountmanager.accounts.
const ProfileCase kProfileCases[] = {
    {"the default account on top, the others as folders in the accounts' order",
     [](FixtureTree&, Profile&) {},
     {{{}, kImap, u"ann@example.com"}, {{u"Work"}, kPop, u"Work"}, {{u"Local Folders"}, kLocal, u"Local Folders"}},
     ""},
    {"a POP account as the default",
     [](FixtureTree&, Profile& profile) { profile.Set("mail.accountmanager.defaultaccount", "\"account2\""); },
     {{{}, kPop, u"Work"},
      {{u"ann@example.com"}, kImap, u"ann@example.com"},
      {{u"Local Folders"}, kLocal, u"Local Folders"}},
     ""},
    {"no default account: Local Folders on top",
     [](FixtureTree&, Profile& profile) { profile.Unset("mail.accountmanager.defaultaccount"); },
     {{{}, kLocal, u"Local Folders"}, {{u"ann@example.com"}, kImap, u"ann@example.com"}, {{u"Work"}, kPop, u"Work"}},
     ""},
    {"a default that names no account of the list: Local Folders on top",
     [](FixtureTree&, Profile& profile) { profile.Set("mail.accountmanager.defaultaccount", "\"account9\""); },
     {{{}, kLocal, u"Local Folders"}, {{u"ann@example.com"}, kImap, u"ann@example.com"}, {{u"Work"}, kPop, u"Work"}},
     ""},
    {"no default and no localfoldersserver: the first account of type none on top",
     [](FixtureTree&, Profile& profile) {
         // With both prefs gone, Local Folders is still expected on top, chosen as the first
         // account whose server type is none.
         profile.Unset("mail.accountmanager.defaultaccount");
         profile.Unset("mail.accountmanager.localfoldersserver");
     },
     {{{}, kLocal, u"Local Folders"}, {{u"ann@example.com"}, kImap, u"ann@example.com"}, {{u"Work"}, kPop, u"Work"}},
     ""},
    {"the default account's directory is missing: told, and Local Folders on top",
     [](FixtureTree&, Profile& profile) {
         // Both forms point at "-1" directories that are never made, so the default account is
         // skipped. The note names the relative form first, then the absolute one, and Local
         // Folders moves up to take the empty target.
         profile.Set("mail.server.server1.directory-rel", "\"[ProfD]ImapMail/imap.example.com-1\"");
         profile.Set("mail.server.server1.directory", Profile::Quoted(kOldImap + "-1"));
     },
     {{{}, kLocal, u"Local Folders"}, {{u"Work"}, kPop, u"Work"}},
     "Skipping account ann@example.com: its directory is missing (no {root}/p/ImapMail/imap.example.com-1 or " +
         kOldImap + "-1)\n"},
    {"a missing directory of another account is told and the others go on",
     [](FixtureTree&, Profile& profile) {
         // The skipped account here is not the default, so the account on top and the order of the
         // others stay as they were.
         profile.Set("mail.server.server2.directory", "\"/nowhere/Work\"");
         profile.Set("mail.server.server2.directory-rel", "\"[ProfD]Mail/pop.example.net-gone\"");
     },
     {{{}, kImap, u"ann@example.com"}, {{u"Local Folders"}, kLocal, u"Local Folders"}},
     "Skipping account Work: its directory is missing (no {root}/p/Mail/pop.example.net-gone or /nowhere/Work)\n"},
    {"a moved profile without directory-rel: the absolute directory's place inside this profile",
     [](FixtureTree&, Profile& profile) { profile.Unset("mail.server.server2.directory-rel"); },
     {{{}, kImap, u"ann@example.com"}, {{u"Work"}, kPop, u"Work"}, {{u"Local Folders"}, kLocal, u"Local Folders"}},
     ""},
    {"a profile copied from Windows without directory-rel",
     [](FixtureTree&, Profile& profile) {
         // The raw string keeps the doubled backslashes as prefs.js holds them. The directory is
         // still expected at kPop, found by its tail Mail/pop.example.net inside this profile.
         profile.Unset("mail.server.server2.directory-rel");
         profile.Set(
             "mail.server.server2.directory",
             R"("C:\\Users\\Ann\\AppData\\Roaming\\Thunderbird\\Profiles\\k3x9.default\\Mail\\pop.example.net")");
     },
     {{{}, kImap, u"ann@example.com"}, {{u"Work"}, kPop, u"Work"}, {{u"Local Folders"}, kLocal, u"Local Folders"}},
     ""},
    {"a copied profile whose absolute directory still exists elsewhere: the one inside this profile",
     [](FixtureTree& tree, Profile& profile) {
         // The old absolute directory exists, yet kPop is expected: the copy inside this profile
         // is preferred over it.
         tree.Dir("old/Mail/pop.example.net");
         profile.Set("mail.server.server2.directory", Profile::Quoted(tree.Path("old/Mail/pop.example.net")));
     },
     {{{}, kImap, u"ann@example.com"}, {{u"Work"}, kPop, u"Work"}, {{u"Local Folders"}, kLocal, u"Local Folders"}},
     ""},
    {"a directory set outside the profile, with no relative form",
     [](FixtureTree& tree, Profile& profile) {
         // With no relative form and nothing of the path inside the profile, the absolute
         // directory is expected to be used as it stands.
         tree.Dir("data/work-mail");
         profile.Unset("mail.server.server2.directory-rel");
         profile.Set("mail.server.server2.directory", Profile::Quoted(tree.Path("data/work-mail")));
     },
     {{{}, kImap, u"ann@example.com"},
      {{u"Work"}, "data/work-mail", u"Work"},
      {{u"Local Folders"}, kLocal, u"Local Folders"}},
     ""},
    {"escapes and non-ASCII in names; one name written raw and as \\u is one name",
     [](FixtureTree&, Profile& profile) {
         profile.Set("mail.server.server1.name", R"("Ann \"Home\" \\ \uD83D\uDCE7")");
         profile.Set("mail.server.server2.name", "\"J\xC3\xBCrgen's Konto\"");
         profile.Set("mail.server.server3.name", R"("J\u00fcrgen's Konto")");
         // The pop account keeps its name unnumbered although Local Folders, now on top, shares
         // it. The account on top has no folder of its own, so only sibling folders can clash.
         profile.Set("mail.accountmanager.defaultaccount", "\"account3\"");
     },
     {{{}, kLocal, u"J\u00fcrgen's Konto"},
      {{u"Ann \"Home\" \\ \U0001F4E7"}, kImap, u"Ann \"Home\" \\ \U0001F4E7"},
      {{u"J\u00fcrgen's Konto"}, kPop, u"J\u00fcrgen's Konto"}},
     ""},
    {"two accounts of one name: the later one's folder is numbered",
     [](FixtureTree& tree, Profile& profile) {
         // Three accounts of one name sit below Local Folders. In list order, the first keeps the
         // plain name and the others get " (2)" and " (3)".
         profile.Set("mail.server.server1.name", "\"ann@example.com\"");
         profile.Set("mail.server.server2.name", "\"ann@example.com\"");
         profile.Account("account4", "server4");
         profile.Server("server4", "pop3", "\"ann@example.com\"", "Mail/pop.example.org");
         profile.Set("mail.accountmanager.accounts", "\"account1,account2,account3,account4\"");
         profile.Set("mail.accountmanager.defaultaccount", "\"account3\"");
         // Silences the unused-parameter warning; this case only edits prefs.
         static_cast<void>(tree);
     },
     {{{}, kLocal, u"Local Folders"},
      {{u"ann@example.com"}, kImap, u"ann@example.com"},
      {{u"ann@example.com (2)"}, kPop, u"ann@example.com"},
      {{u"ann@example.com (3)"}, "p/Mail/pop.example.org", u"ann@example.com"}},
     ""},
    {"an account named like a folder of the account on top is numbered, so that the two stay apart",
     [](FixtureTree& tree, Profile&) {
         // A file "Work" and a directory "Local Folders.sbd" in the top account's directory are
         // expected to count as its folders Work and Local Folders. The accounts of those names
         // are therefore numbered " (2)".
         tree.File(kImap + "/Work", "");
         tree.Dir(kImap + "/Local Folders.sbd");
     },
     {{{}, kImap, u"ann@example.com"},
      {{u"Work (2)"}, kPop, u"Work"},
      {{u"Local Folders (2)"}, kLocal, u"Local Folders"}},
     ""},
    {"an account without a name is named after its directory",
     [](FixtureTree&, Profile& profile) { profile.Unset("mail.server.server2.name"); },
     {{{}, kImap, u"ann@example.com"},
      {{u"pop.example.net"}, kPop, u"pop.example.net"},
      {{u"Local Folders"}, kLocal, u"Local Folders"}},
     ""},
    {"Maildir storage",
     [](FixtureTree&, Profile& profile) {
         // Only server1 gets the store ID, so only its entry expects Maildir; the others keep the
         // Mbox default.
         profile.Set("mail.server.server1.storeContractID", "\"@mozilla.org/msgstore/maildirstore;1\"");
     },
     {{{}, kImap, u"ann@example.com", MailStorage::Maildir},
      {{u"Work"}, kPop, u"Work"},
      {{u"Local Folders"}, kLocal, u"Local Folders"}},
     ""},
    {"feeds and news are read, chat is passed over",
     [](FixtureTree&, Profile& profile) {
         // Feed and news accounts are expected to be read and the "im" account to be skipped with
         // a note. Because the list puts them between account1 and account2, the expected order
         // follows the list and not the account numbers.
         profile.Account("account4", "server4");
         profile.Server("server4", "rss", "\"Blogs & News Feeds\"", "Mail/Feeds");
         profile.Account("account5", "server5");
         profile.Server("server5", "nntp", "\"news.example.org\"", "News/news.example.org");
         profile.Account("account6", "server6");
         profile.Server("server6", "im", "\"ann@chat.example.org\"", "Mail/chat");
         profile.Set("mail.accountmanager.accounts", "\"account1,account4,account5,account6,account2,account3\"");
     },
     {{{}, kImap, u"ann@example.com"},
      {{u"Blogs & News Feeds"}, "p/Mail/Feeds", u"Blogs & News Feeds"},
      {{u"news.example.org"}, "p/News/news.example.org", u"news.example.org"},
      {{u"Work"}, kPop, u"Work"},
      {{u"Local Folders"}, kLocal, u"Local Folders"}},
     "Skipping account ann@chat.example.org: a chat account holds no mail\n"},
    {"two accounts with one directory: read once, for the first",
     [](FixtureTree&, Profile& profile) {
         // server2's relative form now names server1's directory. The directory is read only for
         // the first account that names it, and the later account is noted with that path.
         profile.Set("mail.server.server2.directory-rel", "\"[ProfD]ImapMail/imap.example.com\"");
     },
     {{{}, kImap, u"ann@example.com"}, {{u"Local Folders"}, kLocal, u"Local Folders"}},
     "Skipping account Work: its directory {root}/p/ImapMail/imap.example.com is read for account ann@example.com "
     "already\n"},
    {"accounts with no server or no directory are told, the list's stray commas and spaces do nothing",
     [](FixtureTree&, Profile& profile) {
         // An account with no server is noted by its key, since no server name can be read. Local
         // Folders without either directory form is noted by its name. The list's leading space,
         // empty item and repeated, space-padded account1 are expected to change nothing.
         profile.Unset("mail.account.account2.server");
         profile.Unset("mail.server.server3.directory");
         profile.Unset("mail.server.server3.directory-rel");
         profile.Set("mail.accountmanager.accounts", "\"account1, account2,,account3,account1 \"");
     },
     {{{}, kImap, u"ann@example.com"}},
     "Skipping account account2: {root}/p/prefs.js names no server for it\n"
     "Skipping account Local Folders: {root}/p/prefs.js names no directory for it\n"},
    {"Local Folders is read when the accounts' list leaves it out",
     [](FixtureTree&, Profile& profile) { profile.Set("mail.accountmanager.accounts", "\"account1,account2\""); },
     {{{}, kImap, u"ann@example.com"}, {{u"Work"}, kPop, u"Work"}, {{u"Local Folders"}, kLocal, u"Local Folders"}},
     ""},
};

// Replaces every "{root}" (6 characters) with root. The search resumes after the inserted text, so
// a root that itself contains "{root}" is not expanded again. For example, "no {root}/p" with root
// "/t" becomes "no /t/p".
std::string WithRoot(std::string text, const std::string& root)
{
    for (std::size_t at = text.find("{root}"); at != std::string::npos; at = text.find("{root}", at + root.size())) {
        text.replace(at, 6, root);
    }
    return text;
}

// A fresh tree and profile "p" for each case. tree is declared before profile, which holds a
// reference to it, so it is constructed first.
class ProfileDirectories : public ::testing::TestWithParam<ProfileCase> {
protected:
    FixtureTree tree;
    Profile profile{tree, "p"};
};

TEST_P(ProfileDirectories, ComeInImportOrder)
{
    const ProfileCase& scenario = GetParam();
    // Write comes last so that both the usual accounts and the case's edits reach prefs.js.
    profile.UsualAccounts();
    scenario.shape(tree, profile);
    profile.Write();

    std::vector<std::u16string> notes;
    const std::vector<ProfileMailDirectory> places = ReadThunderbirdProfile(profile.WideRoot(), notes);
    std::string log;
    // Notes are joined with no separator, so each expected note carries its own "\n".
    for (const std::u16string& note : notes) {
        log += Narrow(note);
    }

    std::vector<ProfileMailDirectory> expected;
    for (const Expected& place : scenario.expected) {
        // The fields are given in ProfileMailDirectory's order (target, directory, storage,
        // account), which differs from Expected's.
        expected.push_back({place.target, tree.WidePath(place.directory), place.storage, place.account});
    }
    EXPECT_THAT(places, ElementsAreArray(expected));
    EXPECT_EQ(log, WithRoot(scenario.log, tree.Root()));
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileDirectories, ::testing::ValuesIn(kProfileCases));

// A failing profile. shape builds the tree by hand, with no Profile, so prefs.js is either absent
// or written raw.
struct FailureCase {
    const char* why;
    std::function<void(FixtureTree&)> shape;
    std::string text;  // "{root}" stands for the fixture tree
};

void PrintTo(const FailureCase& scenario, std::ostream* out) { *out << scenario.why; }

const FailureCase kFailureCases[] = {
    {"no prefs.js", [](FixtureTree& tree) { tree.Dir("p/Mail/Local Folders"); },
     "Cannot read {root}/p/prefs.js: The file was not found."},
    {"a prefs.js that does not parse, told with its line",
     [](FixtureTree& tree) {
         tree.File("p/prefs.js", "// Mozilla User Preferences\n\nuser_pref(\"mail.accountmanager.accounts\", "
                                 "\"account1\");\nuser_pref(\"mail.account.account1.server\", \"server1\")\n");
     },
     "Cannot read {root}/p/prefs.js, line 4: expected ';' after user_pref(...)"},
    {"a profile of another application, with no mail account",
     [](FixtureTree& tree) {
         // prefs.js parses but holds no mail.accountmanager.accounts, so the read is expected to
         // fail and not to return an empty list.
         tree.File("p/prefs.js", "// Mozilla User Preferences\n\nuser_pref(\"browser.startup.page\", 3);\n");
     },
     "{root}/p/prefs.js names no mail account: it is not the preferences of a Thunderbird profile"},
};

class ProfileFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ProfileFailure, NamesThePreferencesFile)
{
    const FailureCase& scenario = GetParam();
    FixtureTree tree;
    scenario.shape(tree);
    try {
        std::vector<std::u16string> notes;
        ReadThunderbirdProfile(tree.WidePath("p"), notes);
        // A read that returns is itself a failure. Only com_error is caught; any other exception
        // is reported by gtest as an error of the test.
        FAIL() << "read";
    } catch (const com_error& failure) {
        EXPECT_EQ(Narrow(FailureText(failure)), WithRoot(scenario.text, tree.Root()));
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileFailure, ::testing::ValuesIn(kFailureCases));

}  // namespace
