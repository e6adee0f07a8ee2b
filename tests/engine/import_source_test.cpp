// What a run may import from, asked before it starts: a directory that can be listed or a regular
// file that can be read; anything else is refused with the path and the reason.
#include <sys/stat.h>

#include "engine/import_source.h"
#include "tests/engine/engine_test.h"

namespace engine_test {
namespace {

struct SourceCase {
    const char* name;
    const char* path;                // relative to the tree
    std::optional<std::string> why;  // the reason after the path; none: accepted
};

class ImportSourceTest : public ::testing::TestWithParam<SourceCase> {
protected:
    void SetUp() override
    {
        tree.File("export/Inbox/m.eml", "Subject: m\r\n\r\n");
        tree.Dir("empty");
        tree.File("mail.mbox", "From a@b Thu Jan  1 00:00:00 2026\nSubject: m\n\n");
        ASSERT_EQ(::mkfifo(tree.Path("pipe").c_str(), 0600), 0);
    }

    FixtureTree tree;
};

TEST_P(ImportSourceTest, RefusesWhatARunCannotRead)
{
    const SourceCase& c = GetParam();
    const std::optional<std::u16string> refusal = SourceRefusal(tree.WidePath(c.path));
    if (!c.why) {
        EXPECT_EQ(refusal, std::nullopt);
        return;
    }
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(Narrow(*refusal), "Cannot import from " + tree.Path(c.path) + ": " + *c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ImportSourceTest,
    ::testing::Values(SourceCase{"ExportedTree", "export", std::nullopt},
                      SourceCase{"EmptyDirectory", "empty", std::nullopt},
                      SourceCase{"RegularFile", "mail.mbox", std::nullopt},
                      SourceCase{"Missing", "missing", "A directory on the path was not found."},
                      // A mistyped last name under a directory that exists.
                      SourceCase{"MissingInADirectory", "export/Inbx", "A directory on the path was not found."},
                      SourceCase{"BelowAFile", "mail.mbox/Inbox", "A directory on the path was not found."},
                      // Opening a FIFO for reading would wait for a writer.
                      SourceCase{"Fifo", "pipe", "it is neither a directory nor a regular file"}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace engine_test
