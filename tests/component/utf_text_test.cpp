/*
 * Checks that Utf8ToUtf16Lenient converts valid UTF-8, up to a character needing a surrogate pair,
 * and gives one U+FFFD for each byte it cannot decode, whether stray, in a cut-short sequence or
 * in an overlong form.
 */
#include "component/utf_text.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8ToUtf16Lenient, ShowsEachByteThatIsNotUtf8AsAReplacementCharacter)
{
    using vellumir::component::Utf8ToUtf16Lenient;
    EXPECT_EQ(Utf8ToUtf16Lenient("/home/j\xc3\xb6rg/Maildir"), u"/home/j\u00f6rg/Maildir");
    EXPECT_EQ(Utf8ToUtf16Lenient("a\xff"
                                 "b"),
              u"a\uFFFDb");
    EXPECT_EQ(Utf8ToUtf16Lenient("\xe2\x82"), u"\uFFFD\uFFFD") << "a sequence cut short";
    EXPECT_EQ(Utf8ToUtf16Lenient("\xc0\xaf"
                                 "x"),
              u"\uFFFD\uFFFDx")
        << "an overlong form";
    EXPECT_EQ(Utf8ToUtf16Lenient("\xf0\x9f\x98\x80"), u"\U0001F600");
}

}  // namespace
