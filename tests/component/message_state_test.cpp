#include "component/message_state.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using vellumir::component::MessageState;
using vellumir::component::StateOf;
using vellumir::mail::ReadHeaderFields;

namespace {

struct StateCase {
    const char* why;
    const char* message;
    bool known;  // false: no state at all, the message is new mail
    const char* flags;
    std::vector<std::string_view> keywords;
};

const StateCase kStateCases[] = {
    {"no state headers", "Subject: x\r\nDate: Mon, 5 Jan 2004 10:00:00 +0000\r\n\r\nbody\r\n", false, "", {}},
    {"an empty message", "", false, "", {}},
    {"a status of nothing still says a mail program saw it", "X-Mozilla-Status: 0000\n\n", true, "", {}},
    {"read", "X-Mozilla-Status: 0001\n\n", true, "S", {}},
    {"replied", "X-Mozilla-Status: 0002\n\n", true, "R", {}},
    {"starred", "X-Mozilla-Status: 0004\n\n", true, "F", {}},
    {"deleted, waiting for compaction, is kept with its flag", "X-Mozilla-Status: 0008\n\n", true, "T", {}},
    {"forwarded: P, and the keyword the server serves", "X-Mozilla-Status: 1000\n\n", true, "P", {"$Forwarded"}},
    {"every low bit at once, letters in ASCII order", "X-Mozilla-Status: 100f\n\n", true, "FPRST", {"$Forwarded"}},
    {"hex digits in capitals", "X-Mozilla-Status: 100F\n\n", true, "FPRST", {"$Forwarded"}},
    {"bits the store does not keep are ignored", "X-Mozilla-Status: 0ff0\n\n", true, "", {}},
    {"deleted on an IMAP server", "X-Mozilla-Status: 0000\nX-Mozilla-Status2: 00200000\n\n", true, "T", {}},
    {"receipt sent", "X-Mozilla-Status: 0000\nX-Mozilla-Status2: 00800000\n\n", true, "", {"$MDNSent"}},
    {"label 1", "X-Mozilla-Status: 0000\nX-Mozilla-Status2: 02000000\n\n", true, "", {"$label1"}},
    {"label 5", "X-Mozilla-Status: 0000\nX-Mozilla-Status2: 0a000000\n\n", true, "", {"$label5"}},
    {"labels 6 and 7 do not exist", "X-Mozilla-Status: 0000\nX-Mozilla-Status2: 0e000000\n\n", true, "", {}},
    {"the new bit lives in memory only", "X-Mozilla-Status: 0000\nX-Mozilla-Status2: 00010000\n\n", true, "", {}},
    {"Status2's low half is no flag of its", "X-Mozilla-Status: 0000\nX-Mozilla-Status2: 0000ffff\n\n", true, "", {}},
    {"low and high bits together", "X-Mozilla-Status: 0009\nX-Mozilla-Status2: 00a00000\n\n", true, "ST", {"$MDNSent"}},
    {"Status2 alone does not count", "X-Mozilla-Status2: 00200000\n\n", false, "", {}},
    {"a Status2 of seven digits is ignored", "X-Mozilla-Status: 0001\nX-Mozilla-Status2: 0200000\n\n", true, "S", {}},
    {"a one-digit status does not count", "X-Mozilla-Status: 1\n\n", false, "", {}},
    {"a status with a fifth character does not count", "X-Mozilla-Status: 0001x\n\n", false, "", {}},
    {"a status of no hex digits does not count", "X-Mozilla-Status: zzzz\n\n", false, "", {}},
    {"an empty status does not count", "X-Mozilla-Status:\n\n", false, "", {}},
    {"a status that does not count leaves Status2 unread",
     "X-Mozilla-Status: zzzz\nX-Mozilla-Status2: 00200000\n\n",
     false,
     "",
     {}},
    {"a status that does not count leaves the mbox headers to speak",
     "X-Mozilla-Status: 1\nStatus: RO\n\n",
     true,
     "S",
     {}},
    {"the first status counts", "X-Mozilla-Status: 0001\nX-Mozilla-Status: 0004\n\n", true, "S", {}},
    {"names without regard to case", "x-mozilla-status: 0001\nX-MOZILLA-STATUS2: 00200000\n\n", true, "ST", {}},
    {"a folded status", "X-Mozilla-Status:\r\n 0004\r\n\r\n", true, "F", {}},
    {"a status in the body only", "Subject: x\n\nX-Mozilla-Status: 0001\n", false, "", {}},
    {"tags, padded with spaces as written",
     "X-Mozilla-Status: 0001\nX-Mozilla-Keys: $label1 todo                                  \n\n",
     true,
     "S",
     {"$label1", "todo"}},
    {"blank tags alone still count",
     "X-Mozilla-Keys:                                                  \n\n",
     true,
     "",
     {}},
    {"two lines of tags: their union",
     "X-Mozilla-Keys: work later\nSubject: x\nX-Mozilla-Keys: later $label2 \n\n",
     true,
     "",
     {"work", "later", "$label2"}},
    {"a tag repeated by a label bit, compared without case",
     "X-Mozilla-Status: 0000\nX-Mozilla-Status2: 02000000\nX-Mozilla-Keys: $Label1\n\n",
     true,
     "",
     {"$label1"}},
    {"tags that are no IMAP keyword are left out",
     "X-Mozilla-Keys: ok \\Seen bad(paren) w\xc3\xa4rme\n\n",
     true,
     "",
     {"ok"}},
    {"tags folded over two lines", "X-Mozilla-Keys: one\r\n\ttwo\r\n\r\n", true, "", {"one", "two"}},
    {"mbox: O alone is seen, not read", "Status: O\n\n", true, "", {}},
    {"mbox: R is read", "Status: RO\n\n", true, "S", {}},
    {"mbox: answered, flagged, deleted, draft", "X-Status: AFDT\n\n", true, "DFRT", {}},
    {"mbox: both headers", "Status: RO\nX-Status: F\n\n", true, "FS", {}},
    {"mbox headers yield to an X-Mozilla-Status that counts",
     "Status: RO\nX-Status: AF\nX-Mozilla-Status: 0000\n\n",
     true,
     "",
     {}},
    {"the same letters elsewhere in the field name do not count", "X-Statuses: R\nStatusx: R\n\n", false, "", {}},
};

void PrintTo(const StateCase& c, std::ostream* out) { *out << c.why; }

class MessageStateTest : public testing::TestWithParam<StateCase> {};

TEST_P(MessageStateTest, ReadsFlagsAndKeywords)
{
    const StateCase& c = GetParam();
    const MessageState state = StateOf(ReadHeaderFields(c.message));
    EXPECT_EQ(state.known, c.known) << c.why;
    EXPECT_EQ(state.flags, c.flags) << c.why;
    EXPECT_EQ(state.keywords, c.keywords) << c.why;
}

INSTANTIATE_TEST_SUITE_P(HeaderForms, MessageStateTest, testing::ValuesIn(kStateCases));

TEST(MessageStateTest, CountsTagsLeftOut)
{
    const MessageState state = StateOf(ReadHeaderFields("X-Mozilla-Keys: a(b \\Draft fine\n\n"));
    EXPECT_EQ(state.keywords, (std::vector<std::string_view>{"fine"}));
    EXPECT_EQ(state.invalidKeywords, 2u);
}

}  // namespace
