#include "component/compared_bytes.h"

#include <algorithm>
#include <functional>

#include "component/header_fields.h"

namespace vellumir::component {

namespace {

// The next line of text at pos, with its line break.
std::string_view LineAt(std::string_view text, std::size_t pos)
{
    const std::size_t end = text.find('\n', pos);
    return text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end + 1 - pos);
}

bool IsEmptyLine(std::string_view line) { return line == "\n" || line == "\r\n" || line == "\r"; }

bool IsContinuation(std::string_view line) { return !line.empty() && (line.front() == ' ' || line.front() == '\t'); }

// True for a field line whose name is one of the mail program's status fields.
bool IsStatusField(std::string_view line)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
        name.remove_suffix(1);
    }
    return EqualsIgnoringCase(name, "X-Mozilla-Status") || EqualsIgnoringCase(name, "X-Mozilla-Status2") ||
           EqualsIgnoringCase(name, "X-Mozilla-Keys");
}

}  // namespace

ComparedBytes::ComparedBytes(std::string_view message)
{
    std::size_t pos = 0;
    if (message.starts_with("From ")) {
        pos = LineAt(message, 0).size();
    }
    bool dropping = false;  // inside a status field, whose continuation lines go with it
    while (pos < message.size()) {
        const std::string_view line = LineAt(message, pos);
        if (IsEmptyLine(line)) {
            m_head += line;
            pos += line.size();
            break;
        }
        if (!IsContinuation(line)) {
            dropping = IsStatusField(line);
        }
        if (!dropping) {
            m_head += line;
        }
        pos += line.size();
    }
    m_body = message.substr(pos);
}

std::uint64_t ComparedBytes::Hash() const
{
    constexpr std::size_t kEnd = 4096;  // bytes hashed at either end of the body
    const std::hash<std::string_view> hash;
    std::uint64_t combined = hash(m_head);
    const auto mix = [&combined](std::uint64_t value) {
        combined ^= value + 0x9e3779b97f4a7c15ull + (combined << 6) + (combined >> 2);
    };
    mix(hash(m_body.substr(0, kEnd)));
    if (m_body.size() > kEnd) {
        mix(hash(m_body.substr(std::max(kEnd, m_body.size() - kEnd))));
    }
    return combined;
}

}  // namespace vellumir::component
