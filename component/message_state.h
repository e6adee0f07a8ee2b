// A message's state (read, replied, starred, tags...) as the mail program that kept it wrote it
// into its headers, in the terms of a Maildir: system flags and keywords.
//
// Thunderbird's own headers come first: X-Mozilla-Status holds the low 16 bits of its message
// flags as exactly four hex digits (any other value counts as no header), and X-Mozilla-Status2,
// read only beside one that counts, the high 16 bits in place as eight hex digits. Every
// X-Mozilla-Keys line adds its space-separated tags. A message without an X-Mozilla-Status that
// counts falls back on the mbox headers Status (R: read) and X-Status (A: replied, F: starred,
// D: deleted, T: draft).
//
//   bit         Maildir flag / keyword        (what the server serves)
//   0x0001      S                             \Seen
//   0x0002      R                             \Answered
//   0x0004      F                             \Flagged
//   0x0008      T                             \Deleted: kept, the user decides
//   0x1000      P and $Forwarded              $Forwarded (the server does not serve P)
//   0x00200000  T (deleted on an IMAP server) \Deleted
//   0x00800000  $MDNSent (receipt sent)       $MDNSent
//   0x0E000000  $label1..$label5 (old labels)
// The "new" bit 0x00010000 lives only in the program's memory and is ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/header_fields.h"

namespace vellumir::component {

struct MessageState {
    // The message carries a state header (even one that sets nothing): it is filed as seen by a
    // mail program, in cur/, rather than as new mail.
    bool known = false;
    std::string flags;  // Maildir system flag letters, in ASCII order
    // Without repeats (compared without regard to case), in order of first appearance; each is a
    // valid IMAP flag keyword. Point into the message or at constants.
    std::vector<std::string_view> keywords;
    std::size_t invalidKeywords = 0;  // tags that are no IMAP keyword, left out
};

MessageState StateOf(const mail::HeaderFields& fields);

}  // namespace vellumir::component
