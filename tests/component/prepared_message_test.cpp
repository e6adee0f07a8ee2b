#include "component/prepared_message.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "component/date_header.h"
#include "mail/header_fields.h"

using vellumir::component::ComparedBytes;
using vellumir::component::LineEnds;
using vellumir::component::MessageState;
using vellumir::component::OwnedMessage;
using vellumir::component::PreparedMessage;
using vellumir::component::ReceivedDate;
using vellumir::component::StateOf;
using vellumir::mail::HeaderFields;
using vellumir::mail::ReadHeaderFields;

namespace {

// Short messages too: bytes kept inline, as a string keeps a short one, would move with their
// object, and what was read from them would point into the object moved from.
const char* const kMessages[] = {
    "",
    "S: x\r\n\r\nb",
    "Status: RO\n\nb\n",
    "X-Status: F\r\rx",
    "Subject: x\n\nbody\n",
    "X-Mozilla-Status: 1005\r\nX-Mozilla-Keys: $label2 todo\r\n\r\nb\r\n",
    "X-Mozilla-Status: 0001\rX-Mozilla-Keys: a b c\r\rbody\r",
    "Status: RO\nX-Status: AF\nX-Mozilla-Keys: later\n\nb\n",
    "From - Thu Feb 22 10:27:50 2024\nX-Mozilla-Keys: (bad) ok\nReceived: by h; 5 Jan 2004 10:00:00 +0100\n\nb",
    "Date: Mon, 5 Jan 2004 10:00:00 +0000\nDelivery-date: Tue, 6 Jan 2004 11:00:00 -0500\n\nb\n",
};

std::vector<std::string> KeywordsOf(const MessageState& state)
{
    return {state.keywords.begin(), state.keywords.end()};
}

// Prepared messages are moved out of a buffer that then takes others in their places, as a
// place's buffer of messages to send does: what each tells must still be what its bytes say, read
// afresh from a copy of them, with line ends as it was prepared for.
TEST(PreparedMessageTest, TellsWhatItsBytesSayAfterMoves)
{
    for (const LineEnds lineEnds : {LineEnds::AsTheyAre, LineEnds::AsCrlf}) {
        std::vector<PreparedMessage> buffer;
        for (const char* message : kMessages) {
            buffer.push_back(PreparedMessage(OwnedMessage::Copy(message), lineEnds));
        }
        std::vector<PreparedMessage> moved;
        for (PreparedMessage& prepared : buffer) {
            moved.push_back(std::move(prepared));
            const std::string other(moved.back().Bytes().size(), '#');
            prepared = PreparedMessage(OwnedMessage::Copy(other), lineEnds);
        }
        for (std::size_t i = 0; i < moved.size(); ++i) {
            SCOPED_TRACE(kMessages[i]);
            const std::string copy = kMessages[i];
            const PreparedMessage& prepared = moved[i];
            const ComparedBytes compared(copy, lineEnds);
            const HeaderFields fields = ReadHeaderFields(copy);
            const MessageState state = StateOf(fields);

            EXPECT_EQ(prepared.Bytes(), copy);
            EXPECT_TRUE(prepared.Compared() == compared);
            EXPECT_EQ(prepared.Compared().Length(), compared.Length());
            EXPECT_EQ(prepared.Compared().ShortestLength(), compared.ShortestLength());
            EXPECT_EQ(prepared.Compared().HeaderHash(), compared.HeaderHash());
            EXPECT_EQ(prepared.Digest(), compared.Digest());
            EXPECT_EQ(prepared.Digest(), compared.Digest());  // kept from the first call
            EXPECT_EQ(prepared.State().known, state.known);
            EXPECT_EQ(prepared.State().flags, state.flags);
            EXPECT_EQ(KeywordsOf(prepared.State()), KeywordsOf(state));
            EXPECT_EQ(prepared.State().invalidKeywords, state.invalidKeywords);
            EXPECT_EQ(prepared.ReceivedDate(), ReceivedDate(fields));
        }
    }
}

}  // namespace
