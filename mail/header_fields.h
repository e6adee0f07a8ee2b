// The header fields that the store's own policy reads, found in one pass over a message.
//
// Only the header section is read: it ends at the first empty line (or with the message).
// Field names match without regard to case, and the obsolete syntax's blanks between a name and
// its colon are allowed. A value is left folded: it runs from after the colon to the end of the
// field's last continuation line, so the line breaks of folding stay inside it and its readers
// take them for blanks. Values point into the message and live as long as its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vellumir::mail {

struct HeaderFields {
    // The first occurrence of each.
    std::optional<std::string_view> mozillaStatus;   // X-Mozilla-Status
    std::optional<std::string_view> mozillaStatus2;  // X-Mozilla-Status2
    std::optional<std::string_view> status;          // Status (mbox)
    std::optional<std::string_view> xStatus;         // X-Status (mbox)
    std::optional<std::string_view> received;        // the first Received, the latest hop
    std::optional<std::string_view> deliveryDate;    // Delivery-date
    std::optional<std::string_view> date;            // Date
    // Every occurrence, in order: a message can carry more than one line of tags.
    std::vector<std::string_view> mozillaKeys;  // X-Mozilla-Keys
};

HeaderFields ReadHeaderFields(std::string_view message);

// True for the blanks between words of a folded value: space, tab and the line breaks.
inline bool IsFoldedBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// a and b are equal when ASCII letters are compared without regard to case (as header field
// names, month and zone names, and IMAP keywords are).
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// value without the blanks (folding included) at either end.
std::string_view TrimFolded(std::string_view value);

// The value of a field that is exactly digits hex digits, blanks aside (X-Mozilla-Status has
// four, X-Mozilla-Status2 eight); none for any other value.
std::optional<std::uint32_t> HexFieldValue(std::optional<std::string_view> field, std::size_t digits);

}  // namespace vellumir::mail
