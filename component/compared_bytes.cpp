#include "component/compared_bytes.h"

#include <algorithm>
#include <functional>

#include "mail/envelope_line.h"
#include "mail/header_fields.h"

namespace vellumir::component {

namespace {

// Where the line at pos ends: the position of its line end, or the text's size when it has none.
std::size_t LineEndAt(std::string_view text, std::size_t pos, LineEnds lineEnds)
{
    if (lineEnds == LineEnds::AsTheyAre) {
        return std::min(text.find('\n', pos), text.size());
    }
    const auto end = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end(),
                                  [](char c) { return c == '\r' || c == '\n'; });
    return static_cast<std::size_t>(end - text.begin());
}

// The length of the line end at end: CR and LF together are one.
std::size_t LineEndLength(std::string_view text, std::size_t end)
{
    if (end == text.size()) {
        return 0;
    }
    return text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
}

// The next line of text at pos, with its line end.
std::string_view LineAt(std::string_view text, std::size_t pos, LineEnds lineEnds)
{
    const std::size_t end = LineEndAt(text, pos, lineEnds);
    return text.substr(pos, end + LineEndLength(text, end) - pos);
}

// The next line of rest without its line end, taken off rest with the line end, as
// LineEnds::AsCrlf reads it.
std::string_view TakeLine(std::string_view& rest)
{
    const std::size_t end = LineEndAt(rest, 0, LineEnds::AsCrlf);
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + LineEndLength(rest, end));
    return line;
}

// Appends the lines of text to out, in LineEnds::AsCrlf each ended by CRLF.
void AppendLines(std::string& out, std::string_view text, LineEnds lineEnds)
{
    if (lineEnds == LineEnds::AsTheyAre) {
        out.append(text);
        return;
    }
    while (!text.empty()) {
        out.append(TakeLine(text));
        out.append("\r\n");
    }
}

bool IsEmptyLine(std::string_view line) { return line == "\n" || line == "\r\n" || line == "\r"; }

bool IsContinuation(std::string_view line) { return !line.empty() && (line.front() == ' ' || line.front() == '\t'); }

// True for a field line whose name is one of the mail program's status fields.
bool IsStatusField(std::string_view line)
{
    if (line.front() != 'X' && line.front() != 'x') {
        return false;  // the common case, decided at once
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
        name.remove_suffix(1);
    }
    return mail::EqualsIgnoringCase(name, "X-Mozilla-Status") || mail::EqualsIgnoringCase(name, "X-Mozilla-Status2") ||
           mail::EqualsIgnoringCase(name, "X-Mozilla-Keys");
}

// The length, line end included, of the envelope line that message starts with; 0 when it starts
// with none.
std::size_t EnvelopeLength(std::string_view message, LineEnds lineEnds)
{
    if (lineEnds == LineEnds::AsTheyAre) {
        return mail::EnvelopeLineLength(message);
    }
    const std::string_view line = LineAt(message, 0, lineEnds);
    if (!line.ends_with('\r')) {
        return mail::EnvelopeLineLength(line);
    }
    // Ended by a bare CR, which envelope_line.h takes for no line end: given to it as CRLF.
    const std::string ended = std::string(line) + '\n';
    return mail::EnvelopeLineLength(ended) == 0 ? 0 : line.size();
}

// Mixes value into seed, so that the order of the values counts.
std::uint64_t Combine(std::uint64_t seed, std::uint64_t value)
{
    return seed ^ (value + 0x9E3779B97F4A7C15u + (seed << 6) + (seed >> 2));
}

bool EqualLines(std::string_view a, std::string_view b)
{
    while (!a.empty() && !b.empty()) {
        if (TakeLine(a) != TakeLine(b)) {
            return false;
        }
    }
    return a.empty() && b.empty();
}

}  // namespace

ComparedBytes::ComparedBytes(std::string_view message, LineEnds lineEnds) : m_lineEnds(lineEnds)
{
    std::size_t pos = EnvelopeLength(message, lineEnds);
    // The kept lines are copied in runs: most header sections have few status lines.
    std::size_t runStart = pos;
    bool dropping = false;  // inside a status field, whose continuation lines go with it
    while (pos < message.size()) {
        const std::string_view line = LineAt(message, pos, lineEnds);
        if (IsEmptyLine(line)) {
            if (dropping) {
                runStart = pos;  // the empty line that ends the section is kept
                dropping = false;
            }
            pos += line.size();
            break;
        }
        if (!IsContinuation(line)) {
            const bool status = IsStatusField(line);
            if (status && !dropping) {
                AppendLines(m_head, message.substr(runStart, pos - runStart), lineEnds);
            } else if (!status && dropping) {
                runStart = pos;
            }
            dropping = status;
        }
        pos += line.size();
    }
    if (!dropping) {
        AppendLines(m_head, message.substr(runStart, pos - runStart), lineEnds);
    }
    m_body = message.substr(pos);
    m_length = m_head.size() + m_body.size();
    m_shortestLength = m_length;
    if (lineEnds == LineEnds::AsCrlf) {
        CountCrlfLengths();
    }
}

void ComparedBytes::CountCrlfLengths()
{
    // The head's lines are ended by CRLF already; the body's are counted.
    auto lines = static_cast<std::uint64_t>(std::count(m_head.begin(), m_head.end(), '\n'));
    m_length = m_head.size();
    for (std::string_view rest = m_body; !rest.empty(); ++lines) {
        m_length += TakeLine(rest).size() + 2;
    }
    m_shortestLength = m_length - lines - (lines == 0 ? 0 : 1);
}

std::uint64_t ComparedBytes::HeaderHash() const { return std::hash<std::string_view>{}(m_head); }

std::uint64_t ComparedBytes::BodyHash() const
{
    if (m_lineEnds == LineEnds::AsTheyAre) {
        return std::hash<std::string_view>{}(m_body);
    }
    // Line by line, without their line ends: the same for every form of line end.
    std::uint64_t hash = 0;
    for (std::string_view rest = m_body; !rest.empty();) {
        hash = Combine(hash, std::hash<std::string_view>{}(TakeLine(rest)));
    }
    return hash;
}

std::uint64_t ComparedBytes::Digest() const
{
    // The two parts' hashes, mixed so that swapping them gives another digest.
    return Combine(HeaderHash(), BodyHash());
}

bool operator==(const ComparedBytes& a, const ComparedBytes& b)
{
    if (a.m_lineEnds != b.m_lineEnds || a.m_length != b.m_length || a.m_head != b.m_head) {
        return false;
    }
    return a.m_lineEnds == LineEnds::AsTheyAre ? a.m_body == b.m_body : EqualLines(a.m_body, b.m_body);
}

}  // namespace vellumir::component
