// The envelope line that an mbox file puts before each message, and that an exported copy of a
// message may still start with:
//
//   From <sender> <Www Mmm dd hh:mm[:ss] yyyy>
//
// The sender is one or more bytes other than blanks ("-" where the writer did not know it); blanks
// between the parts may be one or more spaces; the day may be one digit, or two with a space or a
// zero before it; the seconds may be missing. Some writers add a zone after the year
// ("... 2004 +0100"), older ones put it before the year ("... 10:20 PST 1992"): a numeric zone or
// a name of capital letters, or two ("CET DST"). The line ends right after the date, with LF or
// CRLF: what some writers add after the date ("remote from ...") is not taken.
//
// A line of prose that starts with "From " ("From here on, we talk.") is no envelope line: only a
// line that keeps to this form whole is one. Pure, so that every reader of mbox text can share it.
#pragma once

#include <cstddef>
#include <string_view>

namespace vellumir::mail {

// The length, line end included, of the envelope line that text starts with; 0 when text does
// not start with one.
std::size_t EnvelopeLineLength(std::string_view text);

}  // namespace vellumir::mail
