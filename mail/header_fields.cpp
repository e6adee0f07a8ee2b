/*
 * Picks a few fields out of a message's header block without copying: every value is a view into
 * message, which must outlive the result. ReadHeaderFields reads lines until the first empty one,
 * matching names without regard to case through Slot, and stretches the open value over
 * continuation lines. TrimFolded and HexFieldValue then clean and decode those values.
 */
#include "mail/header_fields.h"

#include <array>
#include <cstddef>

namespace vellumir::mail {

namespace {

// ASCII only, independent of the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// name is lower case.
bool NameIs(std::string_view field, std::string_view name)
{
    if (field.size() != name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (Lower(field[i]) != name[i]) {
            return false;
        }
    }
    return true;
}

// Where the value of a field named name goes; null for the fields nobody here reads, and for a
// repeated field of which only the first counts.
std::string_view* Slot(HeaderFields& fields, std::string_view name, std::string_view value)
{
    // For these seven fields the first occurrence counts; X-Mozilla-Keys collects every
    // occurrence.
    const std::array<std::pair<std::string_view, std::optional<std::string_view>*>, 7> firstOnly{{
        {"x-mozilla-status", &fields.mozillaStatus},
        {"x-mozilla-status2", &fields.mozillaStatus2},
        {"status", &fields.status},
        {"x-status", &fields.xStatus},
        {"received", &fields.received},
        {"delivery-date", &fields.deliveryDate},
        {"date", &fields.date},
    }};
    for (const auto& [fieldName, slot] : firstOnly) {
        if (NameIs(name, fieldName)) {
            // A repeat gets null, so its continuation lines cannot stretch the first value.
            return slot->has_value() ? nullptr : &slot->emplace(value);
        }
    }
    if (NameIs(name, "x-mozilla-keys")) {
        return &fields.mozillaKeys.emplace_back(value);
    }
    return nullptr;
}

}  // namespace

// Strips the bytes IsFoldedBlank accepts from both ends.
std::string_view TrimFolded(std::string_view value)
{
    while (!value.empty() && IsFoldedBlank(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && IsFoldedBlank(value.back())) {
        value.remove_suffix(1);
    }
    return value;
}

HeaderFields ReadHeaderFields(std::string_view message)
{
    HeaderFields fields;
    std::string_view* open = nullptr;  // the value that continuation lines extend
    // Where the open value starts; stretching to the end of a continuation line keeps the folded
    // line breaks inside the view.
    const char* openStart = nullptr;
    for (std::size_t pos = 0; pos < message.size();) {
        std::size_t end = message.find('\n', pos);
        // A last line without LF still counts and ends the loop.
        const std::size_t next = end == std::string_view::npos ? message.size() : end + 1;
        if (end == std::string_view::npos) {
            end = message.size();
        }
        std::string_view line = message.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // The first empty line ends the header; the body is never scanned.
        if (line.empty()) {
            break;
        }
        // A continuation of an ignored field, or one before any field, is dropped.
        if (line.front() == ' ' || line.front() == '\t') {
            if (open != nullptr) {
                *open = std::string_view(openStart, static_cast<std::size_t>(line.data() + line.size() - openStart));
            }
        } else {
            open = nullptr;
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string_view name = line.substr(0, colon);
                // Blanks before the colon are not part of the name, so "Date :" still matches.
                while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
                    name.remove_suffix(1);
                }
                const std::string_view value = line.substr(colon + 1);
                open = Slot(fields, name, value);
                openStart = value.data();
            }
        }
        pos = next;
    }
    return fields;
}

// Absent, of another length after trimming, or holding a non-hex byte gives nullopt: "0001" with 4
// digits gives 1, "1" gives nullopt.
std::optional<std::uint32_t> HexFieldValue(std::optional<std::string_view> field, std::size_t digits)
{
    if (!field) {
        return std::nullopt;
    }
    const std::string_view text = TrimFolded(*field);
    if (text.size() != digits) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value << 4 | digit;
    }
    return value;
}

}  // namespace vellumir::mail
