#include "engine/mbox_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scoped_handles.h"
#include "tests/support/fixture_tree.h"

namespace {

const std::string kEnvelope = "From someone@example.org Mon Jan  5 10:00:00 2004\n";
const std::string kEnvelopeCrlf = "From someone@example.org Mon Jan  5 10:00:00 2004\r\n";

struct Read {
    std::vector<std::string> messages;  // "<too large: N>" for one passed over
    bool failed = false;
};

Read ReadAll(const std::string& bytes, std::uint64_t largest = kLargestMessage, bool keep = true)
{
    FixtureTree tree;
    const std::string path = tree.File("mbox", bytes);
    const FileHandle file(CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(file.IsValid());
    MboxReader reader(file.Get(), largest);
    Read read;
    for (;;) {
        MboxReader::Message message;
        const MboxReader::Result result = reader.Next(message, keep);
        if (result == MboxReader::Result::End) {
            return read;
        }
        if (result == MboxReader::Result::ReadFailed) {
            read.failed = true;
            return read;
        }
        read.messages.push_back(message.tooLarge ? "<too large: " + std::to_string(message.size) + ">" : message.bytes);
    }
}

struct SplitCase {
    const char* why;
    std::string file;
    std::vector<std::string> messages;
};

const SplitCase kSplitCases[] = {
    {"an empty file holds no message", "", {}},
    {"one message keeps every byte after the envelope line",
     kEnvelope + "Subject: a\n\nbody\n",
     {"Subject: a\n\nbody\n"}},
    {"the empty line before the next envelope line is the separator's",
     kEnvelope + "Subject: a\n\none\n\n" + kEnvelope + "Subject: b\n\ntwo\n",
     {"Subject: a\n\none\n", "Subject: b\n\ntwo\n"}},
    {"only the one empty line right before the envelope line goes",
     kEnvelope + "Subject: a\n\none\n\n\n\n" + kEnvelope + "Subject: b\n\ntwo\n",
     {"Subject: a\n\none\n\n\n", "Subject: b\n\ntwo\n"}},
    {"the last message keeps its bytes to the end, no final newline either",
     kEnvelope + "Subject: a\n\nend",
     {"Subject: a\n\nend"}},
    {"the last message keeps its trailing empty lines", kEnvelope + "Subject: a\n\nend\n\n", {"Subject: a\n\nend\n\n"}},
    {"a From line of prose after an empty line is body text",
     kEnvelope + "Subject: a\n\nhello\n\nFrom here on, we talk.\nSubject: not a header of a new message\n",
     {"Subject: a\n\nhello\n\nFrom here on, we talk.\nSubject: not a header of a new message\n"}},
    {"an envelope line not followed by a header line is body text",
     kEnvelope + "Subject: a\n\nquoted:\n\n" + kEnvelope + "\nand on\n",
     {"Subject: a\n\nquoted:\n\n" + kEnvelope + "\nand on\n"}},
    {"an envelope line right after a non-empty line is body text",
     kEnvelope + "Subject: a\n\nquoted:\n" + kEnvelope + "Subject: b\n",
     {"Subject: a\n\nquoted:\n" + kEnvelope + "Subject: b\n"}},
    {">From lines stay as they are",
     kEnvelope + "Subject: a\n\n>From me\n>>From you\n",
     {"Subject: a\n\n>From me\n>>From you\n"}},
    {"CRLF messages: the CRLF empty line before the envelope goes, the rest stays",
     kEnvelopeCrlf + "Subject: a\r\n\r\none\r\n\r\n" + kEnvelopeCrlf + "Subject: b\r\n\r\ntwo",
     {"Subject: a\r\n\r\none\r\n", "Subject: b\r\n\r\ntwo"}},
    {"a message with no body but its header",
     kEnvelope + "Subject: a\n\n" + kEnvelope + "Subject: b\n",
     {"Subject: a\n", "Subject: b\n"}},
    {"bytes before the first envelope line belong to no message",
     "junk\n\n" + kEnvelope + "Subject: a\n\nbody\n",
     {"Subject: a\n\nbody\n"}},
    {"NUL bytes are message bytes",
     kEnvelope + std::string("Subject: a\n\nx\0y\n", 15),
     {std::string("Subject: a\n\nx\0y\n", 15)}},
};

TEST(MboxReaderTest, SplitsAtEnvelopeLines)
{
    for (const SplitCase& c : kSplitCases) {
        const Read read = ReadAll(c.file);
        EXPECT_FALSE(read.failed) << c.why;
        EXPECT_EQ(read.messages, c.messages) << c.why;
        // Counting alone finds the same messages.
        EXPECT_EQ(ReadAll(c.file, kLargestMessage, false).messages.size(), c.messages.size()) << c.why;
    }
}

// Lines and messages far longer than the reader's buffer, envelope lines across its edges.
TEST(MboxReaderTest, LongLinesAndMessagesCrossTheBuffer)
{
    const std::string longLine = std::string(3 * MboxReader::kBufferSize + 17, 'x') + "\n";
    std::string file;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        const std::string message = "Subject: " + std::to_string(i) + "\n\n" + std::string(i * 1000, 'b') + "\n" +
                                    (i % 3 == 0 ? longLine : "") + "\nFrom here\n";
        file += kEnvelope + message + "\n";
        expected.push_back(message);
    }
    expected.back() += "\n";  // the last message keeps its bytes to the end
    EXPECT_EQ(ReadAll(file).messages, expected);
}

TEST(MboxReaderTest, MessageAboveTheLargestIsPassedOverAndTheNextRead)
{
    const std::string big = "Subject: big\n\n" + std::string(200, 'x') + "\n";
    const std::string file = kEnvelope + "Subject: a\n" + "\n" + kEnvelope + big + "\n" + kEnvelope + "Subject: c\n";
    const Read read = ReadAll(file, 100);
    EXPECT_EQ(read.messages, (std::vector<std::string>{
                                 "Subject: a\n", "<too large: " + std::to_string(big.size()) + ">", "Subject: c\n"}));
    // A message of exactly the largest size is read.
    EXPECT_EQ(ReadAll(kEnvelope + "Subject: a\n", 11).messages, std::vector<std::string>{"Subject: a\n"});
    EXPECT_EQ(ReadAll(kEnvelope + "Subject: a\n", 10).messages, std::vector<std::string>{"<too large: 11>"});
}

struct StartCase {
    const char* why;
    std::string text;
    bool mbox;
};

const StartCase kStartCases[] = {
    {"an envelope line and a header", kEnvelope + "Subject: a\n", true},
    {"CRLF", kEnvelopeCrlf + "X-Mozilla-Status: 0001\r\n", true},
    {"an envelope line without a header after it", kEnvelope + "body\n", false},
    {"a message file without an envelope line", "Subject: a\n\nbody\n", false},
    {"prose", "From here on, we talk.\nSubject: a\n", false},
    {"an empty file", "", false},
};

TEST(MboxReaderTest, TellsAFileThatStartsAsAnMbox)
{
    for (const StartCase& c : kStartCases) {
        EXPECT_EQ(StartsAsMbox(c.text), c.mbox) << c.why;
    }
}

}  // namespace
