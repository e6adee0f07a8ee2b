#include "mail/envelope_line.h"

#include <array>

namespace vellumir::mail {

namespace {

constexpr std::array<std::string_view, 7> kWeekdays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::size_t kLongestZoneName = 5;  // "CEST", "AKDT"; no writer uses longer ones

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }

// Reads the line from its start, part by part; every reader leaves the rest unread when its part
// is not there.
class Reader {
public:
    explicit Reader(std::string_view line) : m_rest(line) {}

    bool AtEnd() const { return m_rest.empty(); }

    bool Take(std::string_view text)
    {
        if (!m_rest.starts_with(text)) {
            return false;
        }
        m_rest.remove_prefix(text.size());
        return true;
    }

    // One or more spaces.
    bool Spaces()
    {
        const std::size_t count = m_rest.find_first_not_of(' ');
        if (count == 0) {
            return false;
        }
        m_rest.remove_prefix(count == std::string_view::npos ? m_rest.size() : count);
        return true;
    }

    // One or more bytes that are neither blanks nor line ends.
    bool Word()
    {
        const std::size_t count = m_rest.find_first_of(" \t\r\n");
        if (count == 0) {
            return false;
        }
        m_rest.remove_prefix(count == std::string_view::npos ? m_rest.size() : count);
        return true;
    }

    template <std::size_t N>
    bool OneOf(const std::array<std::string_view, N>& names)
    {
        for (const std::string_view name : names) {
            if (Take(name)) {
                return true;
            }
        }
        return false;
    }

    // Between least and most digits, read as a number no larger than limit.
    bool Number(std::size_t least, std::size_t most, int limit, int* value = nullptr)
    {
        std::size_t count = 0;
        int number = 0;
        while (count < most && count < m_rest.size() && IsDigit(m_rest[count])) {
            number = number * 10 + (m_rest[count] - '0');
            ++count;
        }
        if (count < least || (count < m_rest.size() && IsDigit(m_rest[count])) || number > limit) {
            return false;
        }
        m_rest.remove_prefix(count);
        if (value != nullptr) {
            *value = number;
        }
        return true;
    }

    // "+0100", "-0800", or a name of capital letters such as "UTC" or "PST", which may be followed
    // by a second one ("CET DST").
    bool Zone()
    {
        if (Take("+") || Take("-")) {
            return Number(4, 4, 2359);
        }
        if (!ZoneName()) {
            return false;
        }
        const std::string_view afterName = m_rest;
        if (!(Spaces() && ZoneName())) {
            m_rest = afterName;
        }
        return true;
    }

    bool ZoneName()
    {
        std::size_t count = 0;
        while (count < m_rest.size() && count <= kLongestZoneName && IsCapital(m_rest[count])) {
            ++count;
        }
        if (count == 0 || count > kLongestZoneName) {
            return false;
        }
        m_rest.remove_prefix(count);
        return true;
    }

    std::string_view Rest() const { return m_rest; }
    void Restore(std::string_view rest) { m_rest = rest; }

private:
    std::string_view m_rest;
};

// "Www Mmm dd hh:mm[:ss]", the blanks between its parts included.
bool TakeDayAndTime(Reader& line)
{
    int day = 0;
    if (!(line.OneOf(kWeekdays) && line.Spaces() && line.OneOf(kMonths) && line.Spaces() &&
          line.Number(1, 2, 31, &day) && day >= 1 && line.Spaces() && line.Number(2, 2, 23) && line.Take(":") &&
          line.Number(2, 2, 59))) {
        return false;
    }
    const std::string_view beforeSeconds = line.Rest();
    if (!(line.Take(":") && line.Number(2, 2, 60))) {
        line.Restore(beforeSeconds);
    }
    return true;
}

// " yyyy", " yyyy zone" or " zone yyyy".
bool TakeYearAndZone(Reader& line)
{
    if (!line.Spaces()) {
        return false;
    }
    if (line.Number(4, 4, 9999)) {
        const std::string_view afterYear = line.Rest();
        if (!(line.Spaces() && line.Zone())) {
            line.Restore(afterYear);
        }
        return true;
    }
    return line.Zone() && line.Spaces() && line.Number(4, 4, 9999);
}

}  // namespace

std::size_t EnvelopeLineLength(std::string_view text)
{
    const std::size_t lineFeed = text.find('\n');
    if (lineFeed == std::string_view::npos) {
        return 0;
    }
    std::string_view line = text.substr(0, lineFeed);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    Reader reader(line);
    const bool envelope = reader.Take("From ") && reader.Word() && reader.Spaces() && TakeDayAndTime(reader) &&
                          TakeYearAndZone(reader) && reader.AtEnd();
    return envelope ? lineFeed + 1 : 0;
}

}  // namespace vellumir::mail
