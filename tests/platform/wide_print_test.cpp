/*
 * Checks the platform's char16_t wprintf by running each print call with standard output captured
 * and comparing the bytes written against the expected UTF-8. The cases cover %s and %d, %%, an
 * unknown or trailing percent, a null string, characters outside the BMP and escaped lone units in
 * the text. Two further tests check that the output keeps its order among narrow stdio calls and
 * that the return value counts UTF-16 units.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/wide_print.h"
#include "tests/platform/platform_test_support.h"

namespace {

// Runs the print call while StdoutCapture collects standard output, and returns what Finish
// yields, so each case compares exact bytes rather than a decoded string.
std::string Printed(const std::function<void()>& print)
{
    StdoutCapture capture;
    print();
    return capture.Finish();
}

TEST(WidePrint, FormatsStringsAndNumbersAsUtf8)
{
    struct Case {
        const char* reason;
        std::function<void()> print;
        std::string expected;
    };
    const Case cases[] = {
        {"log line with a path", [] { wprintf(u"Processing %s\n", u"/home/u/Entw\u00FCrfe"); },
         "Processing /home/u/Entw\xC3\xBC"
         "rfe\n"},
        {"count", [] { wprintf(u"Processed %s (%d messages)\n", u"/a", 42); }, "Processed /a (42 messages)\n"},
        {"no line break is added", [] { wprintf(u"Error opening file %s", u"m1.eml"); }, "Error opening file m1.eml"},
        {"negative and extreme numbers", [] { wprintf(u"%d %d %d", -7, INT_MIN, INT_MAX); },
         "-7 -2147483648 2147483647"},
        {"escaped bytes print as the bytes of the name", [] { wprintf(u"%s", u"b\xDCFF\xDCE9"); }, "b\xFF\xE9"},
        {"character outside the BMP", [] { wprintf(u"%s", u"\U0001D11E"); }, "\xF0\x9D\x84\x9E"},
        {"percent sign", [] { wprintf(u"100%% of %d", 3); }, "100% of 3"},
        {"unknown conversion prints as written", [] { wprintf(u"%x %d", 5); }, "%x 5"},
        {"lone percent at the end", [] { wprintf(u"50%"); }, "50%"},
        {"null string", [] { wprintf(u"[%s]", static_cast<const char16_t*>(nullptr)); }, "[(null)]"},
        {"non-ASCII in the format itself", [] { wprintf(u"\u20AC%d", 1); },
         "\xE2\x82\xAC"
         "1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Printed(c.print), c.expected) << c.reason;
    }
}

TEST(WidePrint, InterleavesWithOtherStdioOutputInOrder)
{
    // The wide output has to go through the same stream as printf and fputs; if it were buffered
    // separately, "two" could show up after "three".
    const std::string out = Printed([] {
        std::printf("one ");
        wprintf(u"two ");
        std::fputs("three", stdout);
    });
    EXPECT_EQ(out, "one two three");
}

TEST(WidePrint, GivesTheNumberOfUnitsFormatted)
{
    int result = 0;
    // The count is in UTF-16 units, not bytes: the first character is 1 unit, the one outside the
    // BMP is a surrogate pair of 2, '=' is 1 and "-12" is 3, so 1+2+1+3 = 7, where the UTF-8
    // output would take 10 bytes.
    Printed([&result] { result = wprintf(u"%s=%d", u"\u00E9\U0001D11E", -12); });
    EXPECT_EQ(result, 7);
}

}  // namespace
