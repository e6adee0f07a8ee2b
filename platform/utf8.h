// UTF-8, the encoding of file names, settings and servers, to and from the UTF-16 the system works
// in: the one codec of the program and of the store component.
//
// Valid UTF-8 is the shortest form of a code point up to U+10FFFF that is not a surrogate. Not
// valid are an overlong form, an encoded surrogate, a code point above U+10FFFF, a sequence cut
// short, and a byte that starts no sequence; decoding treats such input one byte at a time, so a
// valid sequence right after it is still read. In UTF-16, a lone surrogate has no UTF-8 form.
// Each pair of conversions says what it does with what is not valid:
//
// - Strict: refused (nullopt), for names and texts that must be exact.
// - Keeping bytes: a byte that is not part of valid UTF-8 decodes to the lone low surrogate
//   U+DC00 + byte (U+DC80..U+DCFF), which valid UTF-8 never gives, and encodes back to that same
//   byte, so that every byte string decodes and encodes back to itself (file names).
// - Lenient: never fails, for texts shown to people, where a wrong character is better than a lost
//   line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::optional<std::u16string> Utf8ToUtf16(std::string_view bytes);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

std::u16string Utf8ToUtf16KeepingBytes(std::string_view bytes);
// nullopt for a lone surrogate outside U+DC80..U+DCFF: no byte string decodes to it.
std::optional<std::string> Utf16ToUtf8KeepingBytes(std::u16string_view text);

// Each byte that is not part of valid UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16Lenient(std::string_view bytes);
// U+DC80..U+DCFF become their byte, as when keeping bytes; any other lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8Lenient(std::u16string_view text);
