// The one reader of whole files the store does not own: what it answers for each kind of entry,
// that a FIFO never holds it, and what a failure says.
#include "component/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>

#include "component/store_error.h"
#include "tests/support/fixture_tree.h"

using vellumir::component::FileFound;
using vellumir::component::ReadRegularFile;
using vellumir::component::RegularFile;
using vellumir::component::StoreError;

namespace {

constexpr const char* kAction = "Cannot read the test file";

// Larger than any single read buffer, with a NUL inside, so that a reader that stops early or
// treats the bytes as text loses some.
std::string LargeContent()
{
    std::string bytes;
    for (int i = 0; bytes.size() < 300000; ++i) {
        bytes += "line " + std::to_string(i) + '\0' + "\r\n";
    }
    return bytes;
}

struct EntryCase {
    const char* why;
    // Makes the entry at tree path "entry" and gives the bytes a reader must get.
    std::string (*make)(FixtureTree& tree);
    FileFound found;
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.why; }

const EntryCase kEntries[] = {
    {"nothing by that name", [](FixtureTree&) { return std::string(); }, FileFound::Missing},
    {"a link to nothing",
     [](FixtureTree& tree) {
         tree.Symlink("entry", "gone");
         return std::string();
     },
     FileFound::Missing},
    {"an empty regular file",
     [](FixtureTree& tree) {
         tree.File("entry");
         return std::string();
     },
     FileFound::Regular},
    {"a regular file larger than one read",
     [](FixtureTree& tree) {
         tree.File("entry", LargeContent());
         return LargeContent();
     },
     FileFound::Regular},
    {"a link to a regular file is read as the file",
     [](FixtureTree& tree) {
         tree.File("target", "From: a@example.org\r\n\r\nbody\r\n");
         tree.Symlink("entry", "target");
         return std::string("From: a@example.org\r\n\r\nbody\r\n");
     },
     FileFound::Regular},
    {"a FIFO without a writer is answered at once, not waited on",
     [](FixtureTree& tree) {
         EXPECT_EQ(::mkfifo(tree.Path("entry").c_str(), 0600), 0);
         return std::string();
     },
     FileFound::NotRegular},
    {"a directory",
     [](FixtureTree& tree) {
         tree.Dir("entry");
         return std::string();
     },
     FileFound::NotRegular},
    {"a link to a directory",
     [](FixtureTree& tree) {
         tree.Dir("target");
         tree.Symlink("entry", "target");
         return std::string();
     },
     FileFound::NotRegular},
};

class RegularFileEntryTest : public testing::TestWithParam<EntryCase> {};

TEST_P(RegularFileEntryTest, AnswersWhatIsThere)
{
    const EntryCase& c = GetParam();
    FixtureTree tree;
    const std::string expected = c.make(tree);

    const RegularFile file = ReadRegularFile(tree.Path("entry"), kAction);

    EXPECT_EQ(file.found, c.found) << c.why;
    EXPECT_EQ(file.bytes, expected) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Entries, RegularFileEntryTest, testing::ValuesIn(kEntries));

// Only a missing entry is an answer; a path that cannot be followed is a failure, with the
// caller's words, the path and the system's reason.
TEST(RegularFileTest, AFailureOtherThanAMissingEntryThrowsWithTheCallersAction)
{
    FixtureTree tree;
    tree.File("plain", "text");
    const std::string path = tree.Path("plain/inner");

    try {
        ReadRegularFile(path, kAction);
        ADD_FAILURE() << "a path through a regular file was read";
    } catch (const StoreError& error) {
        EXPECT_EQ(std::string(error.what()), std::string(kAction) + " " + path + ": Not a directory");
    }
}

}  // namespace
