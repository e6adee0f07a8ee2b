// The log reaches the view line by line, as the run writes it to standard output: the lines that
// end with a line break without it, the failure lines that have none each as a line of its own,
// and a failure line with its reason as one line.
#include "store/message_refusal.h"
#include "tests/engine/engine_test.h"

namespace engine_test {
namespace {

std::vector<std::string> Narrowed(const std::vector<std::u16string>& lines)
{
    std::vector<std::string> narrow;
    for (const std::u16string& line : lines) {
        narrow.push_back(Narrow(line));
    }
    return narrow;
}

// Standard output with a line break after each line handed to the view.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

class LogLinesTest : public EngineTest {};

TEST_F(LogLinesTest, EachLineReachesTheViewAsWrittenToStandardOutput)
{
    tree.File("a.eml", "Subject: a\r\n\r\nA\r\n");
    tree.File("b.eml", "Subject: b\r\n\r\nB\r\n");
    tree.File("news/n.eml", "Subject: n\r\n\r\nN\r\n");
    tree.File("old/o.eml", "Subject: o\r\n\r\nO\r\n");
    store.RefuseCreateFolder(u"news", u"the server refused it");
    store.RefuseCreateFolder(u"old");
    store.Fail({"CreateMessage", STORE_E_MESSAGE_REFUSED, 1, u"it is too large"});
    Run(tree.WideRoot());

    const std::vector<std::string> lines = Narrowed(engine.logLines);
    const int first = IndexOf(tree.WideRoot(), u"a.eml") < IndexOf(tree.WideRoot(), u"b.eml") ? 0 : 1;
    const std::string refused =
        std::string("Cannot store message ") + (first == 0 ? "a.eml" : "b.eml") + ": it is too large";
    EXPECT_THAT(lines, ::testing::Contains(refused));
    EXPECT_THAT(lines, ::testing::Contains("Cannot create folder news: the server refused it"));
    EXPECT_THAT(lines, ::testing::Contains("Cannot create folder old"));
    EXPECT_THAT(lines, ::testing::Contains("Processing " + tree.Root()));
    EXPECT_EQ(lines.back(), "Processed " + tree.Root() + " (1 messages)");
    EXPECT_EQ(lines.size(), 8u) << "three lines of the analysis pass, five of the import pass: "
                                << ::testing::PrintToString(lines);

    // Standard output is unchanged: the lines joined, less the break that a failure line without a
    // reason never had.
    std::string expected = Joined(lines);
    const std::size_t bare = expected.find("Cannot create folder old\n");
    ASSERT_NE(bare, std::string::npos);
    expected.erase(bare + std::string("Cannot create folder old").size(), 1);
    EXPECT_EQ(log, expected);
}

}  // namespace
}  // namespace engine_test
