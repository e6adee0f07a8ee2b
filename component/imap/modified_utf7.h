// Mailbox names as IMAP sends them: modified UTF-7, where printable ASCII stands for itself, '&' is
// written "&-", and every run of other characters is "&" + base64 of its UTF-16 (',' in place of
// '/', no padding) + "-". The store names folders in UTF-8; the server only in this form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumir::component::imap {

// The modified UTF-7 form of a UTF-8 name; nullopt when name is not valid UTF-8 (overlong forms,
// surrogates and code points beyond U+10FFFF included).
std::optional<std::string> EncodeMailboxName(std::string_view name);

// The UTF-8 form of a modified UTF-7 name; nullopt when it is not one a server may send: a byte
// outside printable ASCII, an unterminated or empty-but-not-"&-" shift, base64 that does not
// end on a whole UTF-16 unit with zero bits left over, an unpaired surrogate, or a shifted run that
// encodes printable ASCII or directly follows another (both have one form only).
std::optional<std::string> DecodeMailboxName(std::string_view name);

}  // namespace vellumir::component::imap
