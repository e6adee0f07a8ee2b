#include "component/maildir/maildir_keywords.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "component/store_error.h"
#include "component/unique_fd.h"
#include "tests/component/store_files.h"
#include "tests/support/fixture_tree.h"

using namespace vellumir::component;
using namespace store_files;

namespace {

constexpr int kNamesPerSide = 13;  // two writers fill the 26 letters between them

std::string HostName()
{
    char name[256] = {};
    EXPECT_EQ(::gethostname(name, sizeof name - 1), 0);
    return name;
}

// letter -> name, as a table file reads.
std::map<char, std::string> Table(const std::string& text)
{
    std::map<char, std::string> table;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        const std::size_t space = line.find(' ');
        if (space != std::string::npos) {
            table[static_cast<char>('a' + std::stoi(line.substr(0, space)))] = line.substr(space + 1);
        }
    }
    return table;
}

std::string TableText(const std::map<char, std::string>& table)
{
    std::string text;
    for (const auto& [letter, name] : table) {
        text += std::to_string(letter - 'a') + " " + name + "\n";
    }
    return text;
}

// Adds seen's pairs to known; the text of every letter whose name changed.
std::string NoteMeanings(std::map<char, std::string>& known, const std::map<char, std::string>& seen)
{
    std::string changes;
    for (const auto& [letter, name] : seen) {
        const auto [it, added] = known.emplace(letter, name);
        if (!added && it->second != name) {
            changes += std::string(1, letter) + " was " + it->second + ", now " + name + "\n";
        }
    }
    return changes;
}

// Another writer of the table that keeps the server's rules: under dovecot-uidlist.lock (made
// exclusively, naming its process) it reads the table, gives its name the first free letter, and
// renames the new table, written into dovecot-keywords.lock, over the old one. Returns what went
// wrong, empty when nothing did.
std::string OtherWriter(const std::string& mailDir, int first, int last)
{
    const std::string lockPath = mailDir + "/dovecot-uidlist.lock";
    const std::string path = mailDir + "/dovecot-keywords";
    const std::string owner = std::to_string(::getpid()) + ":" + HostName();
    std::map<char, std::string> known;
    std::string failures;
    for (int i = first; i <= last; ++i) {
        int tries = 0;
        UniqueFd lock;
        while (!(lock = UniqueFd(::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600))).Valid()) {
            if (errno != EEXIST || ++tries > 200000) {
                return failures + "the lock was never free\n";
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (::write(lock.Get(), owner.data(), owner.size()) != static_cast<ssize_t>(owner.size())) {
            return failures + "cannot write the lock\n";
        }
        std::map<char, std::string> table = Table(Exists(path) ? FileContents(path) : "");
        failures += NoteMeanings(known, table);
        char free = 'a';
        while (table.contains(free)) {
            ++free;
        }
        table[free] = "other-" + std::to_string(i);
        known[free] = table[free];
        const std::string newPath = path + ".lock";
        {
            UniqueFd out(::open(newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
            const std::string text = TableText(table);
            if (!out.Valid() || ::write(out.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
                return failures + "cannot write the new table\n";
            }
        }
        if (::rename(newPath.c_str(), path.c_str()) != 0 || ::unlink(lockPath.c_str()) != 0) {
            return failures + "cannot replace the table\n";
        }
    }
    return failures;
}

class MaildirKeywordsTest : public testing::Test {
protected:
    std::string MailDir() const { return tree.Path("mail"); }
    std::string FilePath() const { return MailDir() + "/dovecot-keywords"; }
    std::string LockPath() const { return MailDir() + "/dovecot-uidlist.lock"; }

    FixtureTree tree;
};

// A name that another writer gave a letter after the table was read is honoured: the letter keeps
// it, and the keyword that now has a letter takes that one.
TEST_F(MaildirKeywordsTest, NamesGivenByAnotherWriterSinceTheReadingKeepTheirLetters)
{
    tree.File("mail/dovecot-keywords", "0 work\n");
    MaildirKeywords keywords(MailDir());
    tree.File("mail/dovecot-keywords", "0 work\n1 junk\n2 Later\n");
    EXPECT_EQ(keywords.Letter("fresh"), 'd');
    EXPECT_EQ(keywords.Letter("later"), 'c');
    EXPECT_EQ(keywords.Letter("work"), 'a');
    EXPECT_EQ(FileContents(FilePath()), "0 work\n1 junk\n2 Later\n3 fresh\n");
    EXPECT_FALSE(Exists(LockPath()));
    EXPECT_FALSE(Exists(FilePath() + ".lock"));
}

// The server reads the table again only when its modification time changes (to the second): a new
// table always gets a later one, even where the old one's lies ahead of the clock.
TEST_F(MaildirKeywordsTest, ANewTableAlwaysGetsALaterModificationTime)
{
    const std::time_t ahead = std::time(nullptr) + 3600;
    tree.File("mail/dovecot-keywords", "0 work\n");
    const struct timespec times[2] = {{ahead, 0}, {ahead, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, FilePath().c_str(), times, 0), 0);
    MaildirKeywords keywords(MailDir());
    EXPECT_EQ(keywords.Letter("fresh"), 'b');
    EXPECT_EQ(ModificationTime(FilePath()), ahead + 1);
}

// Two writers add names at the same time, each under the lock: every name either gives survives,
// and no letter ever comes to name another keyword.
TEST_F(MaildirKeywordsTest, AConcurrentWriterLosesNoNameAndNoLetterChangesItsMeaning)
{
    tree.Dir("mail");
    MaildirKeywords keywords(MailDir());
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    UniqueFd startedRead(started[0]);
    UniqueFd startedWrite(started[1]);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    UniqueFd reportRead(report[0]);
    UniqueFd reportWrite(report[1]);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // Its first name is in before this table is asked for anything, so a writer that trusted
        // its own reading would give that letter again.
        std::string failures = OtherWriter(MailDir(), 0, 0);
        [[maybe_unused]] const ssize_t told = ::write(startedWrite.Get(), "s", 1);
        failures += OtherWriter(MailDir(), 1, kNamesPerSide - 1);
        [[maybe_unused]] const ssize_t reported = ::write(reportWrite.Get(), failures.data(), failures.size());
        ::_exit(0);
    }
    startedWrite.Close();
    reportWrite.Close();
    char signal = 0;
    ASSERT_EQ(::read(startedRead.Get(), &signal, 1), 1);

    std::map<char, std::string> known;
    std::string changes = NoteMeanings(known, Table(FileContents(FilePath())));
    std::map<std::string, char> ours;
    for (int i = 0; i < kNamesPerSide; ++i) {
        const std::string name = "ours-" + std::to_string(i);
        const std::optional<char> letter = keywords.Letter(name);
        ASSERT_TRUE(letter.has_value()) << name;
        ours[name] = *letter;
        const std::map<char, std::string> table = Table(FileContents(FilePath()));
        changes += NoteMeanings(known, table);
        EXPECT_EQ(table.contains(*letter) ? table.at(*letter) : "", name);
    }
    std::string otherFailures;
    char buffer[4096];
    for (ssize_t got; (got = ::read(reportRead.Get(), buffer, sizeof buffer)) > 0;) {
        otherFailures.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(otherFailures, "");

    const std::map<char, std::string> final = Table(FileContents(FilePath()));
    changes += NoteMeanings(known, final);
    EXPECT_EQ(changes, "");
    EXPECT_EQ(final.size(), 2u * kNamesPerSide);
    for (const auto& [name, letter] : ours) {
        EXPECT_EQ(final.contains(letter) ? final.at(letter) : "", name);
        EXPECT_EQ(keywords.Letter(name), letter);
    }
    for (int i = 0; i < kNamesPerSide; ++i) {
        const std::string name = "other-" + std::to_string(i);
        const auto found =
            std::find_if(final.begin(), final.end(), [&](const auto& pair) { return pair.second == name; });
        ASSERT_NE(found, final.end()) << name;
        EXPECT_EQ(keywords.Letter(name), found->first);
    }
}

// A lock its writer left behind is taken over as the server takes it over; the table is written
// and no lock is left.
struct StaleLockCase {
    const char* why;
    // Makes the stale lock's text.
    std::string (*owner)();
};

std::string ADeadProcess()
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::to_string(child) + ":" + HostName();
}

std::string Nobody() { return ""; }

void PrintTo(const StaleLockCase& c, std::ostream* out) { *out << c.why; }

class StaleLockTest : public MaildirKeywordsTest, public testing::WithParamInterface<StaleLockCase> {};

TEST_P(StaleLockTest, IsTakenOver)
{
    tree.File("mail/dovecot-keywords", "0 work\n");
    tree.File("mail/dovecot-uidlist", "3 V1 N2\n");
    MaildirKeywords keywords(MailDir(), DotLockLimits{std::chrono::seconds(60), std::chrono::seconds(1)});
    tree.File("mail/dovecot-uidlist.lock", GetParam().owner());
    tree.File("mail/dovecot-keywords.lock", "0 half\n");  // a table its writer did not finish
    EXPECT_EQ(keywords.Letter("fresh"), 'b');
    EXPECT_EQ(FileContents(FilePath()), "0 work\n1 fresh\n");
    EXPECT_EQ(List(MailDir()), (std::vector<std::string>{"dovecot-keywords", "dovecot-uidlist"}));
}

const StaleLockCase kStaleLocks[] = {
    {"its owner, a process of this host, is gone", ADeadProcess},
    // A writer killed before it wrote its name: nothing changed the lock or the locked file for
    // longer than the stale time, which the lock waits out.
    {"it names no owner and nothing changed for the stale time", Nobody},
};

INSTANTIATE_TEST_SUITE_P(Locks, StaleLockTest, testing::ValuesIn(kStaleLocks));

// A live lock is waited for within the bound, then the keyword fails with the reason; the lock
// and the table are left as they are.
TEST_F(MaildirKeywordsTest, ALiveLockThatOutlastsTheWaitFailsTheKeyword)
{
    tree.File("mail/dovecot-keywords", "0 work\n");
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        for (;;) {
            ::pause();
        }
    }
    const DotLockLimits limits{std::chrono::milliseconds(200), std::chrono::seconds(120)};
    const struct {
        std::string lockText;
        std::string holderText;
    } cases[] = {
        {std::to_string(holder) + ":" + HostName(), " is held by process " + std::to_string(holder)},
        {"1:another-host.example", " is held by another program"},
    };
    for (const auto& c : cases) {
        tree.File("mail/dovecot-uidlist.lock", c.lockText);
        MaildirKeywords keywords(MailDir(), limits);
        std::string failure;
        try {
            keywords.Letter("fresh");
        } catch (const StoreError& error) {
            failure = error.what();
        }
        EXPECT_EQ(failure, "Cannot lock the keywords of folder " + FilePath() + ": " + LockPath() + c.holderText +
                               ", still after 0.2 seconds");
        EXPECT_EQ(FileContents(LockPath()), c.lockText);
        EXPECT_EQ(FileContents(FilePath()), "0 work\n");
        EXPECT_EQ(keywords.Letter("work"), 'a') << "a known keyword needs no lock";
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

}  // namespace
