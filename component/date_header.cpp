/*
 * Turns a header's date-time text into seconds since the Unix epoch. WithoutComments strips
 * parenthesized comments, and Tokenize splits the rest into numbers, words and single symbols.
 * DateReader walks the tokens in either the day-month-year-time-zone order or the asctime order,
 * converts the civil date with DaysFromCivil and subtracts the zone offset. MessageDate and
 * ReceivedDate choose which header's value is parsed.
 */
#include "component/date_header.h"

#include <array>
#include <string>
#include <vector>

namespace vellumir::component {

namespace {

// Number and Word hold a maximal run of ASCII digits or letters; Symbol holds exactly one other
// non-blank character.
struct Token {
    enum Kind { Number, Word, Symbol } kind;
    std::string text;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Comments may nest and may quote a parenthesis with a backslash; each becomes one space.
std::string WithoutComments(std::string_view value)
{
    std::string out;
    int depth = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Inside a comment a backslash skips the next character, so "(a \) b)" is one comment;
        // outside comments a backslash is kept as text.
        if (depth > 0 && c == '\\') {
            ++i;
        } else if (c == '(') {
            // Only the outermost '(' adds the space, so "10:00(x(y))+0100" becomes "10:00 +0100"
            // and nested comments add nothing more.
            if (depth++ == 0) {
                out += ' ';
            }
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

std::vector<Token> Tokenize(std::string_view text)
{
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        std::size_t end = i + 1;
        if (IsDigit(c)) {
            while (end < text.size() && IsDigit(text[end])) {
                ++end;
            }
            tokens.push_back({Token::Number, std::string(text.substr(i, end - i))});
        } else if (IsAlpha(c)) {
            while (end < text.size() && IsAlpha(text[end])) {
                ++end;
            }
            tokens.push_back({Token::Word, std::string(text.substr(i, end - i))});
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            tokens.push_back({Token::Symbol, std::string(1, c)});
        }
        i = end;
    }
    return tokens;
}

// 1..12 for a month name or its three-letter abbreviation, 0 otherwise.
int MonthNumber(std::string_view word)
{
    static constexpr std::array<std::string_view, 12> names{"january",   "february", "march",    "april",
                                                            "may",       "june",     "july",     "august",
                                                            "september", "october",  "november", "december"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Matches the three-letter abbreviation or the full name in any letter case; "Sept" gives
        // 0.
        if (mail::EqualsIgnoringCase(word, names[i].substr(0, 3)) || mail::EqualsIgnoringCase(word, names[i])) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

bool IsDayName(std::string_view word)
{
    static constexpr std::array<std::string_view, 7> names{"monday", "tuesday",  "wednesday", "thursday",
                                                           "friday", "saturday", "sunday"};
    for (std::string_view name : names) {
        if (mail::EqualsIgnoringCase(word, name.substr(0, 3)) || mail::EqualsIgnoringCase(word, name)) {
            return true;
        }
    }
    return false;
}

// Offset east of UTC in minutes for a zone name; every name the table lacks counts as UTC.
int NamedZoneOffset(std::string_view name)
{
    struct Zone {
        std::string_view name;
        int hours;
    };
    // GMT, UT and any name not listed are not found here and give 0, the same as UTC.
    static constexpr std::array<Zone, 8> zones{
        {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}}};
    for (const Zone& zone : zones) {
        if (mail::EqualsIgnoringCase(name, zone.name)) {
            return zone.hours * 60;
        }
    }
    return 0;
}

class DateReader {
public:
    explicit DateReader(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    std::optional<std::int64_t> Read();

private:
    const Token* Peek() const { return m_next < m_tokens.size() ? &m_tokens[m_next] : nullptr; }
    bool NextIs(Token::Kind kind) const { return Peek() != nullptr && Peek()->kind == kind; }
    bool NextIsSymbol(char c) const { return NextIs(Token::Symbol) && Peek()->text[0] == c; }
    bool SkipSymbol(char c);
    std::optional<int> TakeNumber(std::size_t minDigits, std::size_t maxDigits);
    int TakeMonth();
    bool ReadTime();
    bool ReadYear();
    bool ReadZone();

    std::vector<Token> m_tokens;
    std::size_t m_next = 0;
    int m_year = 0, m_month = 0, m_day = 0, m_hour = 0, m_minute = 0, m_second = 0;
    int m_zoneMinutes = 0;
};

bool DateReader::SkipSymbol(char c)
{
    if (!NextIsSymbol(c)) {
        return false;
    }
    ++m_next;
    return true;
}

std::optional<int> DateReader::TakeNumber(std::size_t minDigits, std::size_t maxDigits)
{
    if (!NextIs(Token::Number)) {
        return std::nullopt;
    }
    const std::string& digits = Peek()->text;
    // The digit bounds both choose the field and keep stoi small, since no caller allows more than
    // four digits. A token outside the bounds is left unconsumed.
    if (digits.size() < minDigits || digits.size() > maxDigits) {
        return std::nullopt;
    }
    ++m_next;
    return std::stoi(digits);
}

int DateReader::TakeMonth()
{
    if (!NextIs(Token::Word)) {
        return 0;
    }
    const int month = MonthNumber(Peek()->text);
    if (month != 0) {
        ++m_next;
    }
    return month;
}

bool DateReader::ReadTime()
{
    const std::optional<int> hour = TakeNumber(1, 2);
    // Seconds are optional and single digits are allowed: "9:5" is 09:05:00. A second of 60 is
    // accepted, for a leap second.
    if (!hour || !SkipSymbol(':')) {
        return false;
    }
    const std::optional<int> minute = TakeNumber(1, 2);
    if (!minute) {
        return false;
    }
    std::optional<int> second = 0;
    if (SkipSymbol(':')) {
        second = TakeNumber(1, 2);
        if (!second) {
            return false;
        }
    }
    m_hour = *hour;
    m_minute = *minute;
    m_second = *second;
    return m_hour <= 23 && m_minute <= 59 && m_second <= 60;
}

bool DateReader::ReadYear()
{
    const std::optional<int> year = TakeNumber(2, 4);
    if (!year) {
        return false;
    }
    // Two-digit years: 00-49 are this century, 50-99 the last; three digits count from 1900.
    const std::size_t digits = m_tokens[m_next - 1].text.size();
    if (digits == 2) {
        m_year = *year < 50 ? 2000 + *year : 1900 + *year;
    } else if (digits == 3) {
        m_year = 1900 + *year;
    } else {
        m_year = *year;
    }
    return m_year >= 1900;
}

bool DateReader::ReadZone()
{
    if (NextIsSymbol('+') || NextIsSymbol('-')) {
        const int sign = Peek()->text[0] == '-' ? -1 : 1;
        ++m_next;
        const std::optional<int> hhmm = TakeNumber(4, 4);
        // A signed four-digit offset: "-0530" gives -(5*60+30) = -330 minutes. Minutes above 59
        // are refused, but hours are not bounded.
        if (!hhmm || *hhmm % 100 > 59) {
            return false;
        }
        m_zoneMinutes = sign * (*hhmm / 100 * 60 + *hhmm % 100);
        return true;
    }
    // An unknown word leaves the offset at 0 and is not consumed. Tokens after the zone are never
    // examined, and a missing zone counts as UTC.
    if (NextIs(Token::Word)) {
        m_zoneMinutes = NamedZoneOffset(Peek()->text);
    }
    return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month)
{
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(int year, int month, int day)
{
    // Years are counted from March so that the leap day ends a year, in 400-year eras of 146097
    // days. For 1970-01-01 this gives year 1969, era 4, dayOfYear 306 and dayOfEra 135080, and
    // 4*146097+135080-719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::optional<std::int64_t> DateReader::Read()
{
    bool asctime = false;
    if (NextIs(Token::Word) && IsDayName(Peek()->text)) {
        ++m_next;
        SkipSymbol(',');
        // asctime(): "Mon Jan  5 10:00:00 2004", the month right after the day name.
        asctime = NextIs(Token::Word);
    }
    // A standard date has a number after the day name ("Mon, 5 Jan 2004 ..."), so a word in that
    // place selects the asctime order.
    if (asctime) {
        m_month = TakeMonth();
        const std::optional<int> day = TakeNumber(1, 2);
        // The asctime order is month, day, time, year, with any zone after them. It is only tried
        // after a day name.
        if (m_month == 0 || !day || !ReadTime() || !ReadYear()) {
            return std::nullopt;
        }
        m_day = *day;
    } else {
        const std::optional<int> day = TakeNumber(1, 2);
        if (!day) {
            return std::nullopt;
        }
        m_day = *day;
        // Hyphens between the parts are optional, so "5-Jan-04" is read like "5 Jan 04".
        SkipSymbol('-');
        m_month = TakeMonth();
        SkipSymbol('-');
        if (m_month == 0 || !ReadYear() || !ReadTime()) {
            return std::nullopt;
        }
    }
    // The day is checked only once the year is known: 29 Feb 2000 passes and 29 Feb 1900 does not.
    if (!ReadZone() || m_day < 1 || m_day > DaysInMonth(m_year, m_month)) {
        return std::nullopt;
    }
    const std::int64_t days = DaysFromCivil(m_year, m_month, m_day);
    // Subtracting the offset turns local time into UTC: 10:00 at -0500 adds 300*60 = 18000
    // seconds, giving 15:00 UTC.
    return days * 86400 + m_hour * 3600 + m_minute * 60 + m_second - std::int64_t{m_zoneMinutes} * 60;
}

}  // namespace

std::optional<std::int64_t> ParseDateValue(std::string_view value)
{
    // Comments are removed before tokenizing, so "(CET)" never reaches the zone reader as a word.
    return DateReader(Tokenize(WithoutComments(value))).Read();
}

std::optional<std::int64_t> MessageDate(std::string_view message)
{
    // Only the Date: field of the parsed headers is used, and an unparsable date gives nullopt
    // with no fallback.
    const mail::HeaderFields fields = mail::ReadHeaderFields(message);
    return fields.date ? ParseDateValue(*fields.date) : std::nullopt;
}

std::optional<std::int64_t> ReceivedDate(const mail::HeaderFields& fields)
{
    if (fields.received) {
        // The date-time ends the field; what comes before the last ';' names the hop.
        if (const std::size_t semicolon = fields.received->rfind(';'); semicolon != std::string_view::npos) {
            if (const std::optional<std::int64_t> date = ParseDateValue(fields.received->substr(semicolon + 1))) {
                return date;
            }
        }
    }
    if (fields.deliveryDate) {
        if (const std::optional<std::int64_t> date = ParseDateValue(*fields.deliveryDate)) {
            return date;
        }
    }
    return fields.date ? ParseDateValue(*fields.date) : std::nullopt;
}

}  // namespace vellumir::component
