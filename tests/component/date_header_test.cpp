/*
 * Table-driven GoogleTest suites check the date parsing in component/date_header.h. Each table
 * pairs a label, an input and the expected result, which is a seconds count or nullopt for "no
 * date". Every entry becomes its own test case through INSTANTIATE_TEST_SUITE_P. One suite feeds
 * single date values to ParseDateValue, one feeds whole messages to MessageDate, and one passes
 * the output of ReadHeaderFields to ReceivedDate to check which header supplies the arrival time.
 */
#include "component/date_header.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using vellumir::component::MessageDate;
using vellumir::component::ParseDateValue;
using vellumir::component::ReceivedDate;
using vellumir::mail::ReadHeaderFields;

namespace {

// Most cases expect this one instant, written in a different way each time, so a single constant
// makes the cases easy to compare; the value is seconds since the Unix epoch.
constexpr std::int64_t kJan5_2004_10h = 1073296800;  // Mon, 5 Jan 2004 10:00:00 +0000

// One row of the parser table; why doubles as the test's printed name, so two rows can share a
// value but should not share a label.
struct DateCase {
    const char* why;
    const char* value;
    std::optional<std::int64_t> expected;  // nullopt: must not parse
};

// Rows above the blank line must parse to their number; rows below must give nullopt. Offsets are
// subtracted to reach UTC: "5-Jan-2004 11:00:00 +0100" and "15:30:00 +0530" both land on
// kJan5_2004_10h, and PDT at 03:00 adds seven hours to reach 10:00. The negative result for year
// 69 places it in 1969, before the epoch.
const DateCase kDateCases[] = {
    {"the standard form", "Mon, 5 Jan 2004 10:00:00 +0000", kJan5_2004_10h},
    {"GMT, an obsolete zone", "Tue, 15 Nov 1994 08:12:31 GMT", 784887151},
    {"no weekday, two-digit year, no seconds, EST", "15 Nov 94 08:12 EST", 784905120},
    {"a comment naming the zone", "Wed, 02 Oct 2002 13:00:00 +0200 (CEST)", 1033556400},
    {"a negative offset", "Fri, 21 Nov 1997 09:55:06 -0600", 880127706},
    {"extra spaces everywhere", "  Mon,  5   Jan  2004   10:00:00    +0000  ", kJan5_2004_10h},
    {"spaces around the colons", "Mon, 5 Jan 2004 10 : 00 : 00 +0000", kJan5_2004_10h},
    {"UT", "Mon, 5 Jan 2004 10:00:00 UT", kJan5_2004_10h},
    {"Z", "Mon, 5 Jan 2004 10:00:00 Z", kJan5_2004_10h},
    {"PDT is seven hours west", "Mon, 5 Jan 2004 03:00:00 PDT", kJan5_2004_10h},
    {"a military letter counts as UTC", "Mon, 5 Jan 2004 10:00:00 A", kJan5_2004_10h},
    {"an unknown zone name counts as UTC", "Mon, 5 Jan 2004 10:00:00 CET", kJan5_2004_10h},
    {"no zone counts as UTC", "Mon, 5 Jan 2004 10:00:00", kJan5_2004_10h},
    {"a two-digit year of the last century", "Thu, 13 Feb 69 23:32:54 -0330", -27723426},
    {"a three-digit year counts from 1900", "Thu, 13 Feb 103 23:32:54 -0330", 1045191774},
    {"day, month and year joined by dashes", "5-Jan-2004 11:00:00 +0100", kJan5_2004_10h},
    {"asctime()", "Mon Jan  5 10:00:00 2004", kJan5_2004_10h},
    {"full day and month names, lower case", "monday, 05 january 2004 10:00:00 +0000", kJan5_2004_10h},
    {"nested comments", "Mon, 5 Jan 2004 10:00:00 +0000 (a (nested \\) comment) here)", kJan5_2004_10h},
    {"a comment before the date", "(sent) Mon, 5 Jan 2004 10:00:00 +0000", kJan5_2004_10h},
    {"a leap day", "Sun, 29 Feb 2004 12:00:00 +0000", 1078056000},
    {"a half-hour zone", "Mon, 5 Jan 2004 15:30:00 +0530", kJan5_2004_10h},
    {"trailing words after the zone", "Mon, 5 Jan 2004 10:00:00 +0000 GMT", kJan5_2004_10h},

    {"empty", "", std::nullopt},
    {"a word", "garbage", std::nullopt},
    {"words and a number", "yesterday at 10", std::nullopt},
    {"ISO 8601 is no mail date", "2004-01-05T10:00:00Z", std::nullopt},
    {"day 32", "Mon, 32 Jan 2004 10:00:00 +0000", std::nullopt},
    {"29 February of a common year", "Sat, 29 Feb 2003 12:00:00 +0000", std::nullopt},
    {"an unknown month", "Mon, 5 Foo 2004 10:00:00 +0000", std::nullopt},
    {"hour 25", "Mon, 5 Jan 2004 25:00:00 +0000", std::nullopt},
    {"no time", "Mon, 5 Jan 2004", std::nullopt},
    {"zone minutes past 59", "Mon, 5 Jan 2004 10:00:00 +0099", std::nullopt},
    {"a year before 1900", "Mon, 5 Jan 1850 10:00:00 +0000", std::nullopt},
    {"a five-digit year", "Mon, 5 Jan 20040 10:00:00 +0000", std::nullopt},
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to name failing
// parameters, so a failure prints the why label instead of raw struct bytes.
void PrintTo(const DateCase& c, std::ostream* out) { *out << c.why; }

class DateValueTest : public testing::TestWithParam<DateCase> {};

TEST_P(DateValueTest, ParsesOrRefuses)
{
    const DateCase& c = GetParam();
    // Comparing the optionals directly checks both whether a value was found and which value, so a
    // wrong number and a missed refusal both fail here.
    EXPECT_EQ(ParseDateValue(c.value), c.expected) << c.why << ": \"" << c.value << "\"";
}

// ValuesIn takes the whole array, so a row added to kDateCases becomes a test with no other
// change.
INSTANTIATE_TEST_SUITE_P(RealWorldForms, DateValueTest, testing::ValuesIn(kDateCases));

struct MessageCase {
    const char* why;
    const char* message;
    std::optional<std::int64_t> expected;
};

// Only the header section counts. It ends at the first empty line, accepts CRLF or bare LF, and
// joins folded lines. The field name must be exactly Date in any case, and the first Date field
// wins over later ones.
const MessageCase kMessageCases[] = {
    {"CRLF headers, Date among others",
     "From: a@b.example\r\nSubject: x\r\nDate: Mon, 5 Jan 2004 10:00:00 +0000\r\n\r\nbody\r\n", kJan5_2004_10h},
    {"LF headers", "Subject: x\nDate: Mon, 5 Jan 2004 10:00:00 +0000\n\nbody\n", kJan5_2004_10h},
    {"a folded Date field", "Date: Mon, 5 Jan 2004\r\n\t10:00:00 +0000\r\nSubject: x\r\n\r\n", kJan5_2004_10h},
    {"the field name in capitals, a blank before the colon", "DATE : Mon, 5 Jan 2004 10:00:00 +0000\n\n",
     kJan5_2004_10h},
    {"the first of two Date fields", "Date: Mon, 5 Jan 2004 10:00:00 +0000\nDate: Tue, 6 Jan 2004 10:00:00 +0000\n\n",
     kJan5_2004_10h},
    {"a Date line in the body only", "Subject: x\n\nDate: Mon, 5 Jan 2004 10:00:00 +0000\n", std::nullopt},
    {"fields that only start like Date",
     "X-Date: Mon, 5 Jan 2004 10:00:00 +0000\nDated: 5 Jan 2004 10:00\n"
     "Date-Received: Mon, 5 Jan 2004 10:00:00 +0000\n\n",
     std::nullopt},
    {"a message without headers", "just text", std::nullopt},
    {"an empty message", "", std::nullopt},
    {"a last line without line break", "Subject: x\nDate: Mon, 5 Jan 2004 10:00:00 +0000", kJan5_2004_10h},
};

// This overload also serves ReceivedDateTest, which reuses MessageCase for its rows.
void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.why; }

class MessageDateTest : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageDateTest, FindsTheHeader)
{
    const MessageCase& c = GetParam();
    // MessageDate takes the raw message text, while ReceivedDate below takes already split fields.
    EXPECT_EQ(MessageDate(c.message), c.expected) << c.why;
}

INSTANTIATE_TEST_SUITE_P(HeaderSections, MessageDateTest, testing::ValuesIn(kMessageCases));

constexpr const char* kSentDate = "Date: Sun, 4 Jan 2004 08:00:00 +0000\r\n";  // a day before kJan5_2004_10h
// 10:00 on 5 January minus 26 hours is 08:00 on 4 January, the time written in kSentDate and in
// the Date: fields below.
constexpr std::int64_t kSent = kJan5_2004_10h - 26 * 3600;

// These rows show the order of preference. The first Received: field comes first, with its date
// taken after its last ';'. Delivery-date: comes next, then Date:. When none gives a date, the
// result is nullopt. A Received: without a ';' or with a date that does not parse falls through to
// the next source, but later Received: fields are never consulted.
const MessageCase kReceivedCases[] = {
    {"the first Received: wins over Date:",
     "Received: from a.example by b.example; Mon, 5 Jan 2004 11:00:00 +0100\r\n"
     "Received: from c.example by a.example; Sun, 4 Jan 2004 09:00:00 +0000\r\n"
     "Date: Sun, 4 Jan 2004 08:00:00 +0000\r\n\r\n",
     kJan5_2004_10h},
    {"a Received: folded over lines, the date on the last",
     "Received: from a.example (a.example [192.0.2.1])\r\n\tby b.example with ESMTP id 1;\r\n"
     "\tMon, 5 Jan 2004 10:00:00 +0000\r\nDate: Sun, 4 Jan 2004 08:00:00 +0000\r\n\r\n",
     kJan5_2004_10h},
    {"the last ';' counts, not one in a comment before it",
     "Received: from a.example (x; y) by b.example; Mon, 5 Jan 2004 10:00:00 +0000 (UTC)\n\n", kJan5_2004_10h},
    {"field names without regard to case", "RECEIVED: by b.example; Mon, 5 Jan 2004 10:00:00 +0000\n\n",
     kJan5_2004_10h},
    {"a Received: without ';' gives way to Delivery-date:",
     "Received: by b.example\nDelivery-date: Mon, 5 Jan 2004 10:00:00 +0000\nDate: Sun, 4 Jan 2004 08:00:00 +0000\n\n",
     kJan5_2004_10h},
    {"a Received: date that does not parse gives way to Delivery-date:",
     "Received: by b.example; yesterday\nDelivery-date: Mon, 5 Jan 2004 10:00:00 +0000\n\n", kJan5_2004_10h},
    {"only the first Received: is read, even when it has no date",
     "Received: by b.example\nReceived: by a.example; Sat, 3 Jan 2004 10:00:00 +0000\n"
     "Date: Sun, 4 Jan 2004 08:00:00 +0000\n\n",
     kSent},
    {"Delivery-date: wins over Date:",
     "Date: Sun, 4 Jan 2004 08:00:00 +0000\nDelivery-date: Mon, 5 Jan 2004 10:00:00 +0000\n\n", kJan5_2004_10h},
    {"a Delivery-date: that does not parse gives way to Date:",
     "Delivery-date: soon\nDate: Sun, 4 Jan 2004 08:00:00 +0000\n\n", kSent},
    {"Date: alone, as before", kSentDate, kSent},
    {"a Received: in the body only",
     "Date: Sun, 4 Jan 2004 08:00:00 +0000\n\nReceived: by b; Mon, 5 Jan 2004 10:00:00 +0000\n", kSent},
    {"no date at all: the time of import", "Subject: x\nReceived: by b.example\n\n", std::nullopt},
};

// A separate fixture gives these cases their own suite name, although the row type is shared with
// MessageDateTest.
class ReceivedDateTest : public testing::TestWithParam<MessageCase> {};

TEST_P(ReceivedDateTest, ChoosesTheArrival)
{
    const MessageCase& c = GetParam();
    // ReadHeaderFields runs first, so a Received: line placed after the blank line is never seen,
    // and the choice falls back to Date:.
    EXPECT_EQ(ReceivedDate(ReadHeaderFields(c.message)), c.expected) << c.why;
}

// The prefix HeaderSections is reused from MessageDateTest. That is allowed because GoogleTest
// joins it with each fixture's own name, so the full suite names stay distinct.
INSTANTIATE_TEST_SUITE_P(HeaderSections, ReceivedDateTest, testing::ValuesIn(kReceivedCases));

}  // namespace
