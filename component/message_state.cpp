#include "component/message_state.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vellumir::component {

namespace {

enum MozillaFlag : std::uint32_t {
    kRead = 0x0001,
    kReplied = 0x0002,
    kMarked = 0x0004,
    kExpunged = 0x0008,
    kForwarded = 0x1000,
    kImapDeleted = 0x00200000,
    kMdnSent = 0x00800000,
    kLabels = 0x0E000000,
};
constexpr int kLabelShift = 25;

constexpr std::array<std::string_view, 5> kLabelKeywords{"$label1", "$label2", "$label3", "$label4", "$label5"};

// The system flags, one bit per letter, so that they come out in ASCII order however found.
class FlagSet {
public:
    void Add(char letter) { m_bits |= 1u << (letter - 'A'); }
    std::string Letters() const
    {
        std::string letters;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            if ((m_bits & (1u << (letter - 'A'))) != 0) {
                letters += letter;
            }
        }
        return letters;
    }

private:
    std::uint32_t m_bits = 0;
};

// An IMAP atom that is not a system flag: printable ASCII without the atom specials.
bool IsKeyword(std::string_view word)
{
    if (word.empty() || word.front() == '\\') {
        return false;
    }
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || std::string_view("(){%*\"\\]").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

void AddKeyword(MessageState& state, std::string_view keyword)
{
    if (!IsKeyword(keyword)) {
        ++state.invalidKeywords;
        return;
    }
    for (const std::string_view known : state.keywords) {
        if (mail::EqualsIgnoringCase(known, keyword)) {
            return;
        }
    }
    state.keywords.push_back(keyword);
}

void AddMozillaFlags(std::uint32_t bits, FlagSet& flags, MessageState& state)
{
    if ((bits & kRead) != 0) {
        flags.Add('S');
    }
    if ((bits & kReplied) != 0) {
        flags.Add('R');
    }
    if ((bits & kMarked) != 0) {
        flags.Add('F');
    }
    if ((bits & (kExpunged | kImapDeleted)) != 0) {
        flags.Add('T');
    }
    if ((bits & kForwarded) != 0) {
        flags.Add('P');
        AddKeyword(state, "$Forwarded");
    }
    if ((bits & kMdnSent) != 0) {
        AddKeyword(state, "$MDNSent");
    }
    if (const std::uint32_t label = (bits & kLabels) >> kLabelShift; label != 0 && label <= kLabelKeywords.size()) {
        AddKeyword(state, kLabelKeywords[label - 1]);
    }
}

void AddMboxFlags(const mail::HeaderFields& fields, FlagSet& flags)
{
    const auto has = [](std::optional<std::string_view> field, char letter) {
        return field && field->find(letter) != std::string_view::npos;
    };
    if (has(fields.status, 'R')) {
        flags.Add('S');
    }
    if (has(fields.xStatus, 'A')) {
        flags.Add('R');
    }
    if (has(fields.xStatus, 'F')) {
        flags.Add('F');
    }
    if (has(fields.xStatus, 'D')) {
        flags.Add('T');
    }
    if (has(fields.xStatus, 'T')) {
        flags.Add('D');
    }
}

void AddTags(std::string_view line, MessageState& state)
{
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && mail::IsFoldedBlank(line[pos])) {
            ++pos;
        }
        std::size_t end = pos;
        while (end < line.size() && !mail::IsFoldedBlank(line[end])) {
            ++end;
        }
        if (end > pos) {
            AddKeyword(state, line.substr(pos, end - pos));
        }
        pos = end;
    }
}

}  // namespace

MessageState StateOf(const mail::HeaderFields& fields)
{
    MessageState state;
    FlagSet flags;
    if (const std::optional<std::uint32_t> low = mail::HexFieldValue(fields.mozillaStatus, 4)) {
        state.known = true;
        const std::uint32_t high = mail::HexFieldValue(fields.mozillaStatus2, 8).value_or(0) & 0xFFFF0000u;
        AddMozillaFlags(*low | high, flags, state);
    } else if (fields.status || fields.xStatus) {
        state.known = true;
        AddMboxFlags(fields, flags);
    }
    for (const std::string_view line : fields.mozillaKeys) {
        state.known = true;
        AddTags(line, state);
    }
    state.flags = flags.Letters();
    return state;
}

}  // namespace vellumir::component
