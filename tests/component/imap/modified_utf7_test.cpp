/*
 * Checks the mailbox-name codec in both directions. One table pairs UTF-8 names with their wire
 * forms, and each row is run through encoding and then decoding. Two further tables hold malformed
 * wire text and malformed UTF-8, and each entry must come back as std::nullopt. Every expectation
 * streams its row's reason, and EXPECT rather than ASSERT lets the loop run on past a failing row.
 */
#include "component/imap/modified_utf7.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using vellumir::component::imap::DecodeMailboxName;
using vellumir::component::imap::EncodeMailboxName;

namespace {

struct NameCase {
    // why only labels a failure message and plays no part in any comparison.
    const char* why;
    std::string utf8;
    std::string wire;
};

// Each row both ways: the UTF-8 name encodes to the wire form, and the wire form decodes back.
const NameCase kNameCases[] = {
    {"plain ASCII stays", "Sent Items", "Sent Items"},
    {"the empty name", "", ""},
    {"'&' is written \"&-\"", "A&B", "A&-B"},
    {"'&' at both ends", "&x&", "&-x&-"},
    {"hierarchy delimiters and punctuation stay", "Inbox/Work.2024~", "Inbox/Work.2024~"},
    {"umlauts and '&' between runs",
     "Gr\xc3\xb6\xc3\x9f"
     "e & Ma\xc3\x9f"
     "e",
     "Gr&APYA3w-e &- Ma&AN8-e"},
    {"a whole name shifted", "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac",
     "&A5UDuwO7A7cDvQO5A7oDrA-"},
    {"an emoji is a surrogate pair", "\xf0\x9f\x98\x80", "&2D3eAA-"},
    {"the example of the IMAP standard", "~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
     "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
    {"a control character is shifted", "a\tb", "a&AAk-b"},
    {"DEL is shifted", "a\x7f", "a&AH8-"},
};

TEST(ModifiedUtf7, EncodesAndDecodesNames)
{
    for (const NameCase& c : kNameCases) {
        EXPECT_EQ(EncodeMailboxName(c.utf8), c.wire) << c.why;
        // Decoding the expected wire form back closes the loop, so a row only fits where the two
        // forms correspond exactly.
        EXPECT_EQ(DecodeMailboxName(c.wire), c.utf8) << c.why;
    }
}

struct RefusedCase {
    const char* why;
    std::string input;
};

// Includes wire spellings that look decodable but are not the encoder's own form, such as shifted
// printable ASCII or two adjacent runs.
const RefusedCase kRefusedWire[] = {
    {"an unterminated shift", "a&AOQ"},
    {"a lone '&' at the end", "abc&"},
    {"a byte outside printable ASCII", "Gr\xc3\xb6\xc3\x9f"
                                       "e"},
    {"a control character sent as is", "a\tb"},
    {"a character outside the base64 alphabet", "&A/Q-"},
    {"bits left over that are not zero", "&AOR-"},
    {"a partial UTF-16 unit", "&AOQA-"},
    {"a high surrogate alone", "&2D0-"},
    {"a low surrogate alone", "&3gA-"},
    {"shifted printable ASCII", "&AEE-"},
    {"two adjacent shifted runs", "&APY-&AN8-"},
};

// Malformed byte sequences, not names with unusual characters: the encoder refuses these instead
// of guessing.
const RefusedCase kRefusedUtf8[] = {
    {"a stray continuation byte", "a\x80"},  {"a truncated sequence", "\xc3"},
    {"an overlong form of '/'", "\xc0\xaf"}, {"an encoded surrogate", "\xed\xa0\x80"},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
};

TEST(ModifiedUtf7, RefusesMalformedInput)
{
    for (const RefusedCase& c : kRefusedWire) {
        // Refusal is std::nullopt, not an exception or a partly decoded string.
        EXPECT_EQ(DecodeMailboxName(c.input), std::nullopt) << c.why;
    }
    for (const RefusedCase& c : kRefusedUtf8) {
        EXPECT_EQ(EncodeMailboxName(c.input), std::nullopt) << c.why;
    }
}

}  // namespace
