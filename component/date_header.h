// The dates of a message, read from its headers.
//
// A message's file time is what mail servers report as its received date, so the store sets it
// from the headers that say when the message arrived, as Thunderbird chooses its received date:
// the date-time after the last ';' of the first Received: header (the last hop's), else
// Delivery-date:, else the sending date in Date:. Real headers are often not in the current standard's form: obsolete
// zone names (EST, GMT, UT, military letters), two- and three-digit years, no day of week,
// comments such as "(CET)", asctime() dates and odd spacing all occur, and are read here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "mail/header_fields.h"

namespace vellumir::component {

// Seconds since 1970-01-01T00:00:00Z of the first Date: header in the header section of
// message (which ends at the first empty line); nullopt when there is none or it does not parse.
std::optional<std::int64_t> MessageDate(std::string_view message);

// Seconds since the epoch of the message's arrival: the first of the first Received: header's
// date-time, Delivery-date: and Date: that parses; nullopt when none does.
std::optional<std::int64_t> ReceivedDate(const mail::HeaderFields& fields);

// Seconds since the epoch of one Date: header value; nullopt when it is no date.
// A zone that is a name other than UT, GMT, Z or the North American ones, or that is missing,
// counts as UTC, as the standard asks of obsolete zones it cannot trust.
std::optional<std::int64_t> ParseDateValue(std::string_view value);

}  // namespace vellumir::component
