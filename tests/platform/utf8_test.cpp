#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct ValidCase {
    const char* why;
    std::string bytes;
    std::u16string text;
};

// Valid UTF-8, the edges of each sequence length and of the surrogates included.
const ValidCase kValid[] = {
    {"the empty text", "", u""},
    {"ASCII", "Inbox", u"Inbox"},
    {"a NUL is a character like any other", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"two-byte sequence", "/home/j\xC3\xB6rg/Maildir", u"/home/j\u00F6rg/Maildir"},
    {"three-byte sequence", "\xE2\x82\xAC", u"\u20AC"},
    {"four-byte sequence gives a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"U+0080, the first two-byte code point", "\xC2\x80", u"\u0080"},
    {"U+07FF, the last two-byte code point", "\xDF\xBF", u"\u07FF"},
    {"U+0800, the first three-byte code point", "\xE0\xA0\x80", u"\u0800"},
    {"U+D7FF, just below the surrogates", "\xED\x9F\xBF", u"\uD7FF"},
    {"U+E000, just above the surrogates", "\xEE\x80\x80", u"\uE000"},
    {"U+FFFF, the last three-byte code point", "\xEF\xBF\xBF", u"\uFFFF"},
    {"U+10000, the first four-byte code point", "\xF0\x90\x80\x80", u"\U00010000"},
    {"U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"a pair whose low half lies where escaped bytes do stays a pair", "\xF0\x90\x82\x80", u"\U00010080"},
};

TEST(Utf8, ValidTextConvertsTheSameWayInEveryMode)
{
    for (const ValidCase& c : kValid) {
        EXPECT_EQ(Utf8ToUtf16(c.bytes), c.text) << c.why;
        EXPECT_EQ(Utf8ToUtf16KeepingBytes(c.bytes), c.text) << c.why;
        EXPECT_EQ(Utf8ToUtf16Lenient(c.bytes), c.text) << c.why;
        EXPECT_EQ(Utf16ToUtf8(c.text), c.bytes) << c.why;
        EXPECT_EQ(Utf16ToUtf8KeepingBytes(c.text), c.bytes) << c.why;
        EXPECT_EQ(Utf16ToUtf8Lenient(c.text), c.bytes) << c.why;
    }
}

struct InvalidCase {
    const char* why;
    std::string bytes;
    std::u16string keepingBytes;
    std::u16string lenient;
};

// Bytes that are not UTF-8: refused when strict, kept as U+DC00 + byte or shown as U+FFFD, one per
// byte; decoding goes on with the next byte, so a valid sequence after a broken one survives.
const InvalidCase kInvalid[] = {
    {"a Latin-1 byte", "Entw\xFCrfe", u"Entw\xDCFCrfe", u"Entw\uFFFDrfe"},
    {"byte FF between ASCII",
     "a\xFF"
     "b",
     u"a\xDCFF"
     u"b",
     u"a\uFFFDb"},
    {"a lone continuation byte", "a\x80", u"a\xDC80", u"a\uFFFD"},
    {"a sequence cut short at the end", "a\xE2\x82", u"a\xDCE2\xDC82", u"a\uFFFD\uFFFD"},
    {"a sequence cut short before ASCII", "\xE2\x82z", u"\xDCE2\xDC82z", u"\uFFFD\uFFFDz"},
    {"a four-byte sequence cut short before a valid one", "\xF0\x9F\x98\xC3\xA9", u"\xDCF0\xDC9F\xDC98\u00E9",
     u"\uFFFD\uFFFD\uFFFD\u00E9"},
    {"overlong form of '/' (lead C0)", "\xC0\xAF", u"\xDCC0\xDCAF", u"\uFFFD\uFFFD"},
    {"overlong two-byte form (lead C1)", "\xC1\xBF", u"\xDCC1\xDCBF", u"\uFFFD\uFFFD"},
    {"overlong three-byte form", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF", u"\uFFFD\uFFFD\uFFFD"},
    {"overlong four-byte form", "\xF0\x80\x80\xAF", u"\xDCF0\xDC80\xDC80\xDCAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"encoded high surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80", u"\uFFFD\uFFFD\uFFFD"},
    {"encoded low surrogate", "\xED\xBF\xBF", u"\xDCED\xDCBF\xDCBF", u"\uFFFD\uFFFD\uFFFD"},
    {"a surrogate pair encoded half by half", "\xED\xA0\xBD\xED\xB8\x80", u"\xDCED\xDCA0\xDCBD\xDCED\xDCB8\xDC80",
     u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"lead F5, only beyond U+10FFFF", "\xF5\x80\x80\x80", u"\xDCF5\xDC80\xDC80\xDC80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"a five-byte form", "\xF8\x88\x80\x80\x80", u"\xDCF8\xDC88\xDC80\xDC80\xDC80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
};

TEST(Utf8, BytesThatAreNotUtf8AreRefusedKeptOrReplaced)
{
    for (const InvalidCase& c : kInvalid) {
        EXPECT_EQ(Utf8ToUtf16(c.bytes), std::nullopt) << c.why;
        EXPECT_EQ(Utf8ToUtf16KeepingBytes(c.bytes), c.keepingBytes) << c.why;
        EXPECT_EQ(Utf8ToUtf16Lenient(c.bytes), c.lenient) << c.why;
        // The kept bytes are lone surrogates: exact text refuses them, the other modes give the bytes back.
        EXPECT_EQ(Utf16ToUtf8(c.keepingBytes), std::nullopt) << c.why;
        EXPECT_EQ(Utf16ToUtf8KeepingBytes(c.keepingBytes), c.bytes) << c.why;
        EXPECT_EQ(Utf16ToUtf8Lenient(c.keepingBytes), c.bytes) << c.why;
    }
}

struct LoneSurrogateCase {
    const char* why;
    std::u16string text;
    std::optional<std::string> keepingBytes;
    std::string lenient;
};

// Lone surrogates have no UTF-8 form: refused when strict; only U+DC80..U+DCFF stand for a byte.
const LoneSurrogateCase kLoneSurrogates[] = {
    {"the first escaped byte", u"a\xDC80", "a\x80", "a\x80"},
    {"the last escaped byte", u"\xDCFF", "\xFF", "\xFF"},
    {"a high surrogate before ASCII", u"\xD800z", std::nullopt, "\xEF\xBF\xBDz"},
    {"a high surrogate at the end", u"a\xD83D", std::nullopt, "a\xEF\xBF\xBD"},
    {"a low surrogate just below the escaped bytes", u"\xDC7F", std::nullopt, "\xEF\xBF\xBD"},
    {"a low surrogate just above the escaped bytes", u"\xDD00", std::nullopt, "\xEF\xBF\xBD"},
    {"the last low surrogate", u"\xDFFF", std::nullopt, "\xEF\xBF\xBD"},
    {"a pair in the wrong order", u"\xDE00\xD83D", std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"an escaped byte, a valid character and a high surrogate", u"\xDCFF\u00E9\xD800", std::nullopt,
     "\xFF\xC3\xA9\xEF\xBF\xBD"},
};

TEST(Utf8, LoneSurrogatesAreRefusedKeptAsBytesOrReplaced)
{
    for (const LoneSurrogateCase& c : kLoneSurrogates) {
        EXPECT_EQ(Utf16ToUtf8(c.text), std::nullopt) << c.why;
        EXPECT_EQ(Utf16ToUtf8KeepingBytes(c.text), c.keepingBytes) << c.why;
        EXPECT_EQ(Utf16ToUtf8Lenient(c.text), c.lenient) << c.why;
    }
}

}  // namespace
