/*
 * Tests the conversions between the ANSI code page and UTF-16: every byte maps to exactly one unit
 * and back, the 0x80 to 0x9F row follows the table below, and other bytes keep their value. A unit
 * with no byte becomes a default character and sets the caller's flag. The two helpers size the
 * output to the input because of that one-to-one rule, and they check the returned count. Later
 * tests cover a terminated source given as length -1, explicit lengths with embedded NULs, size
 * queries, buffers that are too small and the error codes for bad arguments.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/stringapiset.h"

namespace {

// Converts with an explicit length, so no terminator is read or written. One unit per byte means a
// buffer of bytes.size() units is exactly enough, and the expectation fails the test if the count
// differs.
std::u16string ToWide(const std::string& bytes)
{
    std::u16string wide(bytes.size(), u'\0');
    const int written = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                                            static_cast<int>(wide.size()));
    EXPECT_EQ(written, static_cast<int>(bytes.size()));
    return wide;
}

// Converts the other way with the same one-for-one sizing. A unit with no byte still takes one
// byte, the default character, so the buffer never needs to grow.
std::string ToAnsi(const std::u16string& wide, BOOL* usedDefault = nullptr, const char* defaultChar = nullptr)
{
    std::string bytes(wide.size(), '\0');
    const int written = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                                            static_cast<int>(bytes.size()), defaultChar, usedDefault);
    EXPECT_EQ(written, static_cast<int>(wide.size()));
    return bytes;
}

TEST(AnsiCodePage, EveryByteIsOneUnitAndComesBackUnchanged)
{
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        all.push_back(static_cast<char>(byte));
    }
    const std::u16string wide = ToWide(all);
    ASSERT_EQ(wide.size(), 256u);
    // Starts TRUE so that the check below proves the call writes FALSE, rather than leaving the
    // flag alone.
    BOOL usedDefault = TRUE;
    EXPECT_EQ(ToAnsi(wide, &usedDefault), all);
    EXPECT_FALSE(usedDefault);
}

TEST(AnsiCodePage, HighControlRowFollowsWindows1252)
{
    // 0x81, 0x8D, 0x8F, 0x90 and 0x9D are undefined there and keep their C1 control.
    constexpr std::array<char16_t, 32> expected{
        u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
        u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
        u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
        u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178',
    };
    for (int byte = 0x80; byte <= 0x9F; ++byte) {
        const std::u16string wide = ToWide(std::string(1, static_cast<char>(byte)));
        EXPECT_EQ(wide[0], expected[byte - 0x80]) << "byte 0x" << std::hex << byte;
    }
}

TEST(AnsiCodePage, OtherBytesAreTheirLatin1CodePoint)
{
    // Outside the 0x80 to 0x9F row a byte maps to the code point of the same value, for example
    // 0xE9 to U+00E9.
    EXPECT_EQ(ToWide("A\x7F\xA0\xE9\xFF"), u"A\u007F\u00A0\u00E9\u00FF");
}

TEST(AnsiCodePage, UnitsWithoutAByteBecomeTheDefaultCharacter)
{
    struct Case {
        const char* reason;
        std::u16string wide;
        const char* defaultChar;
        std::string expected;
        bool defaulted;
    };
    const Case cases[] = {
        {"all in the code page", u"Gr\u00FC\u00DFe \u20AC", nullptr,
         "Gr\xFC\xDF"
         "e \x80",
         false},
        {"CJK character", u"a\u4E2Db", nullptr, "a?b", true},
        {"C1 control that 1252 gives a character", u"\u0080", nullptr, "?", true},
        {"surrogate pair: one default per unit", u"\U0001D11E", nullptr, "??", true},
        {"caller's default character", u"x\u0416", "#", "x#", true},
    };
    for (const Case& c : cases) {
        // Seeded with the opposite of the expected result, so each case shows the flag is written
        // either way.
        BOOL usedDefault = c.defaulted ? FALSE : TRUE;
        EXPECT_EQ(ToAnsi(c.wide, &usedDefault, c.defaultChar), c.expected) << c.reason;
        EXPECT_EQ(usedDefault != FALSE, c.defaulted) << c.reason;

        // A size query, with no destination and a length of 0, must return the same count as the
        // conversion and report the default the same way.
        BOOL queriedDefault = c.defaulted ? FALSE : TRUE;
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.wide.data(), static_cast<int>(c.wide.size()), nullptr, 0,
                                      c.defaultChar, &queriedDefault),
                  static_cast<int>(c.expected.size()))
            << "size query: " << c.reason;
        EXPECT_EQ(queriedDefault != FALSE, c.defaulted) << "size query: " << c.reason;
    }
}

// Long text is converted in blocks, with a fast path for blocks of plain ASCII: one special unit
// anywhere in a block, at a block's edges or in the tail after the last whole block must still
// take the slow path.
TEST(AnsiCodePage, OneSpecialUnitAnywhereInLongTextIsConverted)
{
    constexpr std::size_t kLength = 100;
    // The positions bracket each multiple of 32 inside the 100 units, and 96 to 99 are the four
    // units past the last one. So both edges of every block and the tail are reached.
    for (std::size_t position : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 95u, 96u, 99u}) {
        std::string bytes(kLength, 'a');
        bytes[position] = '\x80';
        std::u16string expectedWide(kLength, u'a');
        expectedWide[position] = u'\u20AC';
        EXPECT_EQ(ToWide(bytes), expectedWide) << "byte at " << position;

        BOOL usedDefault = TRUE;
        EXPECT_EQ(ToAnsi(expectedWide, &usedDefault), bytes) << "unit at " << position;
        EXPECT_FALSE(usedDefault) << "unit at " << position;

        // A unit with no byte, put in the same spots, must become '?' and set the flag.
        std::u16string unmappable(kLength, u'a');
        unmappable[position] = u'\u4E2D';
        std::string expectedBytes(kLength, 'a');
        expectedBytes[position] = '?';
        usedDefault = FALSE;
        EXPECT_EQ(ToAnsi(unmappable, &usedDefault), expectedBytes) << "unmappable unit at " << position;
        EXPECT_TRUE(usedDefault) << "unmappable unit at " << position;
    }
}

TEST(AnsiCodePage, TerminatedSourceCountsTheTerminatorAndStopsAtTheFirstNul)
{
    const char text[] = "ab\0cd";
    // With length -1 the count includes the terminator and stops at the first NUL: 'a', 'b' and
    // NUL give 3, and "cd" is never converted.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 3);
    char16_t wide[8];
    // Filling with 'x' makes it visible below that the fourth unit is left untouched after the 3
    // written.
    std::fill(std::begin(wide), std::end(wide), u'x');
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 8), 3);
    EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"ab\0x", 4));

    // Three units plus the terminator need 4 bytes, and U+00E9 maps to the single byte 0xE9.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9t\u00E9", -1, nullptr, 0, nullptr, nullptr), 4);
    char bytes[4];
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9t\u00E9", -1, bytes, 4, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(bytes, 4), std::string("\xE9t\xE9\0", 4));
}

TEST(AnsiCodePage, ExplicitLengthConvertsEmbeddedNulAndNoTerminator)
{
    const char text[] = {'a', '\0', 'b'};
    char16_t wide[3];
    // With an explicit length the NUL is an ordinary unit and no terminator is added, so a buffer
    // of exactly 3 is enough.
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 3, wide, 3), 3);
    EXPECT_EQ(std::u16string(wide, 3), std::u16string(u"a\0b", 3));
}

TEST(AnsiCodePage, TooSmallBufferFailsWithoutWriting)
{
    char16_t wide[2] = {u'x', u'x'};
    SetLastError(ERROR_SUCCESS);
    // "abc" with its terminator needs 4 units but only 2 are offered. The call returns 0, and
    // wide[0] still holding 'x' shows that nothing was written.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(wide[0], u'x');

    char bytes[3] = {'x', 'x', 'x'};
    SetLastError(ERROR_SUCCESS);
    // The same in the other direction: 4 bytes are needed and 3 are offered.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, bytes, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(bytes[0], 'x');
}

TEST(AnsiCodePage, BadArgumentsFail)
{
    char16_t wide[4];
    char bytes[4];
    struct Case {
        const char* reason;
        UINT codePage;
        DWORD flags;
        const char* source;
        int sourceLength;
        bool withDestination;
        int destinationLength;
        DWORD error;
    };
    // A source length of 0 counts as invalid, not as empty output. A null destination is accepted
    // only with length 0, as the size queries above use it.
    const Case cases[] = {
        {"null source", CP_ACP, 0, nullptr, -1, true, 4, ERROR_INVALID_PARAMETER},
        {"empty source", CP_ACP, 0, "a", 0, true, 4, ERROR_INVALID_PARAMETER},
        {"length below -1", CP_ACP, 0, "a", -2, true, 4, ERROR_INVALID_PARAMETER},
        {"null destination with a length", CP_ACP, 0, "a", -1, false, 4, ERROR_INVALID_PARAMETER},
        {"negative destination length", CP_ACP, 0, "a", -1, true, -1, ERROR_INVALID_PARAMETER},
        {"code page not served", 437, 0, "a", -1, true, 4, ERROR_INVALID_PARAMETER},
        {"flags", CP_ACP, 0x8, "a", -1, true, 4, ERROR_INVALID_FLAGS},
    };
    for (const Case& c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.source, c.sourceLength, c.withDestination ? wide : nullptr,
                                      c.destinationLength),
                  0)
            << c.reason;
        EXPECT_EQ(GetLastError(), c.error) << c.reason;

        // Each case is replayed for the other direction with a one-unit wide source, keeping the
        // null source of the first case null.
        const std::u16string wideSource = c.source == nullptr ? u"" : std::u16string(u"a");
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WideCharToMultiByte(c.codePage, c.flags, c.source == nullptr ? nullptr : wideSource.c_str(),
                                      c.sourceLength, c.withDestination ? bytes : nullptr, c.destinationLength, nullptr,
                                      nullptr),
                  0)
            << c.reason;
        EXPECT_EQ(GetLastError(), c.error) << c.reason;
    }
}

}  // namespace
