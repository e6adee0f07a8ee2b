/*
 * Checks the BSTR allocator against the layout callers rely on: a DWORD byte count stored just
 * before the returned pointer, then the UTF-16 units, then a NUL after them. It also covers null
 * input, a null source given with a length, and a length too large for the count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/oleauto.h"

namespace {

// Reads the length prefix by copying the four bytes that precede the string, so the read needs no
// DWORD alignment at that address.
DWORD PrefixOf(BSTR text)
{
    DWORD prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<const char*>(text) - sizeof(DWORD), sizeof prefix);
    return prefix;
}

TEST(Bstr, CarriesItsByteLengthBeforeAndANulAfter)
{
    const struct {
        const char* reason;
        std::u16string text;
    } cases[] = {
        {"empty", u""},
        {"ASCII", u"Inbox"},
        {"non-ASCII and a surrogate pair", u"Entw\u00FCrfe \U0001D11E"},
        {"embedded NUL", std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        BSTR text = SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size()));
        ASSERT_NE(text, nullptr) << c.reason;
        EXPECT_EQ(SysStringLen(text), c.text.size()) << c.reason;
        // The prefix counts bytes, not characters: "Inbox" has 5 units and a prefix of 10, and the
        // surrogate pair counts as two units.
        EXPECT_EQ(PrefixOf(text), c.text.size() * sizeof(WCHAR)) << c.reason;
        EXPECT_EQ(std::u16string(text, SysStringLen(text)), c.text) << c.reason;
        // The terminator sits after the counted length even when the text holds an embedded NUL of
        // its own.
        EXPECT_EQ(text[c.text.size()], u'\0') << c.reason;
        SysFreeString(text);
    }
}

TEST(Bstr, FromTerminatedTextStopsAtTheTerminator)
{
    BSTR text = SysAllocString(u"Sent Items");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 10u);
    EXPECT_EQ(std::u16string(text), u"Sent Items");
    SysFreeString(text);
}

TEST(Bstr, NullReadsAsEmptyAndFreesSafely)
{
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
}

TEST(Bstr, LengthWithoutTextGivesZeroedCharacters)
{
    BSTR text = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 4u);
    // Reads 5 units, the 4 zeroed characters plus the terminator after them.
    EXPECT_EQ(std::u16string(text, 5), std::u16string(5, u'\0'));
    SysFreeString(text);
}

// 0x80000000 units at sizeof(WCHAR) bytes each make 2^32 bytes, one past the largest value a DWORD
// prefix can hold, so the allocation is refused.
TEST(Bstr, LengthThatCannotBeStoredFails) { EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr); }

}  // namespace
