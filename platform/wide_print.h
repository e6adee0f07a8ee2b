// The wide formatted print for log lines, for UTF-16 formats (wchar_t is 32-bit here, so the
// C runtime's own wprintf cannot take the system's strings).
//
// Conversions: %s a const char16_t* string (null prints "(null)"), %d a signed 32-bit int,
// %% a percent sign. Anything else after a % prints as it stands. The text goes out as UTF-8
// through stdio's stdout, so it interleaves with other stdio output in order; a file name's
// escaped bytes (see file_names.h) print as the bytes they stand for. Adds no line break.
// Gives the number of UTF-16 units formatted, or -1 when writing failed.
#pragma once

#include <string>

int wprintf(const char16_t* format, ...);

// The text that wprintf would write for the same format and arguments, as UTF-16.
std::u16string FormatWide(const char16_t* format, ...);
