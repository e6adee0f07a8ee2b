/*
 * Checks the mapping between byte file names and UTF-16 text. Valid UTF-8 decodes as usual. Each
 * byte that is not part of a valid sequence (stray, truncated, overlong, an encoded surrogate or
 * beyond U+10FFFF) becomes U+DC00 plus the byte, so 0xFC becomes U+DCFC and 0x80 becomes U+DC80.
 * EncodeFileName turns these back, so every byte name survives a round trip. Text that no name
 * decodes to does not encode, while the display encoding still gives bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/file_names.h"

namespace {

TEST(FileNames, DecodesUtf8AndKeepsEveryOtherByteSoItEncodesBack)
{
    struct Case {
        const char* reason;
        std::string bytes;
        std::u16string decoded;
    };
    const Case cases[] = {
        {"ASCII", "Inbox", u"Inbox"},
        {"two-byte sequence",
         "Entw\xC3\xBC"
         "rfe",
         u"Entw\u00FCrfe"},
        {"three-byte sequence", "\xE2\x82\xAC", u"\u20AC"},
        {"four-byte sequence gives a surrogate pair", "\xF0\x9D\x84\x9E", u"\U0001D11E"},
        {"Latin-1 byte", "Entw\xFCrfe", u"Entw\xDCFCrfe"},
        {"lone continuation byte", "a\x80", u"a\xDC80"},
        {"truncated sequence at the end", "a\xE2\x82", u"a\xDCE2\xDC82"},
        {"truncated sequence before ASCII", "\xE2\x82z", u"\xDCE2\xDC82z"},
        {"overlong form of '/'", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"overlong three-byte form", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
        {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"byte FF", "\xFF", u"\xDCFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeFileName(c.bytes), c.decoded) << c.reason;
        // Encoding the decoded text must give back exactly the original bytes, so the same file is
        // reached again.
        const std::optional<std::string> encoded = EncodeFileName(c.decoded);
        ASSERT_TRUE(encoded.has_value()) << c.reason;
        EXPECT_EQ(*encoded, c.bytes) << c.reason;
    }
}

TEST(FileNames, TextThatNoNameDecodesToDoesNotEncode)
{
    struct Case {
        const char* reason;
        std::u16string text;
    };
    const Case cases[] = {
        {"lone high surrogate", u"a\xD800"},
        {"high surrogate at the end", u"\xD83D"},
        {"low surrogate below the escaped bytes", u"\xDC7F"},
        {"low surrogate above the escaped bytes", u"\xDD00"},
    };
    // Escaped bytes are always 0x80 to 0xFF, which gives U+DC80 to U+DCFF. A lone high surrogate,
    // or a low surrogate outside that range such as U+DC7F or U+DD00, matches no byte.
    for (const Case& c : cases) {
        EXPECT_FALSE(EncodeFileName(c.text).has_value()) << c.reason;
        // The bad unit is last and any unit before it is one-byte ASCII, so the replacement starts
        // at byte size-1. For "a\xD800" that is byte 1.
        EXPECT_EQ(EncodeFileNameForDisplay(c.text).find("\xEF\xBF\xBD"), c.text.size() - 1) << c.reason;
    }
}

TEST(FileNames, DisplayEncodingKeepsEscapedBytes)
{
    // The escaped U+DCFF becomes byte 0xFF again, é becomes its two UTF-8 bytes, and the lone
    // surrogate becomes the three replacement bytes.
    EXPECT_EQ(EncodeFileNameForDisplay(u"\xDCFF\u00E9\xD800"), "\xFF\xC3\xA9\xEF\xBF\xBD");
}

}  // namespace
