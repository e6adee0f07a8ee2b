// File names between the file system's bytes and the UTF-16 the system works in.
//
// Names are decoded as UTF-8. A byte that is not part of valid UTF-8 becomes the lone low
// surrogate U+DC00 + byte (U+DC80..U+DCFF), which valid UTF-8 never produces, and encodes back
// to that same byte: any name read from a directory opens again by that name. Every path the
// file API takes goes through EncodeFileName. The conversions are utf8.h's that keep bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8.h"

inline std::u16string DecodeFileName(std::string_view bytes) { return Utf8ToUtf16KeepingBytes(bytes); }

// nullopt for text that no byte string decodes to: a lone surrogate other than U+DC80..U+DCFF.
inline std::optional<std::string> EncodeFileName(std::u16string_view name) { return Utf16ToUtf8KeepingBytes(name); }

// Like EncodeFileName, but a unit that has no byte form becomes U+FFFD; for printing, where a
// wrong character is better than a lost line.
inline std::string EncodeFileNameForDisplay(std::u16string_view name) { return Utf16ToUtf8Lenient(name); }
