/*
 * Checks EnvelopeLineLength against a table of candidate mbox separator lines. Each case's text
 * starts with the line under test and may carry more text after it. The function is expected to
 * return the length of that first line, including its "\n", when the line has the whole "From "
 * envelope form, and 0 otherwise. Cases cover the optional seconds, numeric or named zones on
 * either side of the year, and the day, hour, minute, year and zone widths that are rejected.
 */
#include "mail/envelope_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using vellumir::mail::EnvelopeLineLength;

namespace {

// envelope tells whether the first line is expected to be accepted; text is the input as the
// function sees it.
struct LineCase {
    const char* why;
    std::string_view text;  // a line with its line end, and what follows it
    bool envelope;
};

// Accepted forms come first, then rejected ones. Each rejected line differs from an accepted one
// in a single detail, so the check that rejects it is clear.
const LineCase kLineCases[] = {
    {"the classic form, day padded with a space", "From someone@example.org Mon Jan  5 10:00:00 2004\nSubject: x\n",
     true},
    {"the writer did not know the sender", "From - Thu Feb 22 10:27:50 2024\n", true},
    {"a two-digit day", "From a@b Sat Dec 31 23:59:59 2022\n", true},
    {"a day with a zero before it", "From ???@??? Mon Jan 01 00:00:00 2001\n", true},
    {"CRLF line end", "From a@b Mon Jan  5 10:00:00 2004\r\nSubject: x\r\n", true},
    {"no seconds", "From a@b Wed Dec  2 05:53 1992\n", true},
    {"a numeric zone after the year", "From a@b Sat Jan  3 01:05:34 1996 +0100\n", true},
    {"a negative zone after the year", "From a@b Sat Jan  3 01:05:34 1996 -0800\n", true},
    {"a zone name after the year", "From a@b Sat Jan  3 01:05:34 1996 UTC\n", true},
    {"a zone name before the year", "From a@b Wed Dec  2 05:53 PST 1992\n", true},
    {"a numeric zone before the year", "From a@b Wed Dec  2 05:53:10 +0100 1992\n", true},
    {"a zone of two names before the year", "From a@b Wed Dec  2 05:53:10 CET DST 1992\n", true},
    {"a zone of two names after the year", "From a@b Wed Dec  2 05:53:10 1992 CET DST\n", true},
    {"several spaces after the sender", "From a@b   Mon Jan  5 10:00:00 2004\n", true},
    {"a leap second", "From a@b Wed Dec 31 23:59:60 2008\n", true},

    {"prose", "From here on, we talk.\n", false},
    {"prose with a date in it", "From a Mon Jan  5 10:00:00 2004 on, we talk.\n", false},
    {"a From: header field", "From: someone@example.org\n", false},
    {"no line end", "From a@b Mon Jan  5 10:00:00 2004", false},
    {"words after the date", "From a@b Mon Jan  5 10:00:00 2004 remote from x\n", false},
    {"a blank after the date", "From a@b Mon Jan  5 10:00:00 2004 \n", false},
    {"no sender", "From  Mon Jan  5 10:00:00 2004\n", false},
    {"no year", "From a@b Mon Jan  5 10:00:00\n", false},
    {"a two-digit year", "From a@b Mon Jan  5 10:00:00 04\n", false},
    {"a five-digit year", "From a@b Mon Jan  5 10:00:00 20040\n", false},
    {"no such weekday", "From a@b Mon Jam  5 10:00:00 2004\n", false},
    {"a weekday in lower case", "From a@b mon Jan  5 10:00:00 2004\n", false},
    {"a full weekday name", "From a@b Monday Jan  5 10:00:00 2004\n", false},
    {"day 0", "From a@b Mon Jan  0 10:00:00 2004\n", false},
    {"day 32", "From a@b Mon Jan 32 10:00:00 2004\n", false},
    {"a three-digit day", "From a@b Mon Jan 005 10:00:00 2004\n", false},
    {"hour 24", "From a@b Mon Jan  5 24:00:00 2004\n", false},
    {"minute 60", "From a@b Mon Jan  5 10:60:00 2004\n", false},
    {"a one-digit hour", "From a@b Mon Jan  5 1:00:00 2004\n", false},
    {"a zone of lower-case letters", "From a@b Mon Jan  5 10:00:00 2004 utc\n", false},
    {"a zone name too long to be one", "From a@b Mon Jan  5 10:00:00 2004 EUROPE\n", false},
    {"a numeric zone of three digits", "From a@b Mon Jan  5 10:00:00 2004 +010\n", false},
    {"three zone names", "From a@b Mon Jan  5 10:00:00 2004 CET DST X\n", false},
    {"two zones", "From a@b Mon Jan  5 10:00 PST 2004 +0100\n", false},
    {"a tab instead of the space after From", "From\ta@b Mon Jan  5 10:00:00 2004\n", false},
    {"a lower-case from", "from a@b Mon Jan  5 10:00:00 2004\n", false},
    {"a bare CR ends no line", "From a@b Mon Jan  5 10:00:00 2004\rSubject: x\n", false},
    {"the line is not at the start", "Subject: x\nFrom a@b Mon Jan  5 10:00:00 2004\n", false},
};

class EnvelopeLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(EnvelopeLineTest, OnlyTheWholeFormIsAnEnvelope)
{
    const LineCase& c = GetParam();
    // For the one case without "\n", find returns npos and npos + 1 wraps to 0, which matches the
    // 0 expected there. For CRLF cases the length includes the "\r" before the "\n".
    const std::size_t lineLength = c.text.find('\n') + 1;
    EXPECT_EQ(EnvelopeLineLength(c.text), c.envelope ? lineLength : 0) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Lines, EnvelopeLineTest, testing::ValuesIn(kLineCases));

// Empty input is checked on its own: it has no line to measure and is expected to give 0.
TEST(EnvelopeLineTest, EmptyTextHasNone) { EXPECT_EQ(EnvelopeLineLength(""), 0u); }

}  // namespace
