// Code-page conversions between narrow text and UTF-16.
//
// The ANSI code page (CP_ACP) is Windows-1252, with the five bytes that character set leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) standing for the C1 controls of the same value, so
// every byte converts to exactly one UTF-16 unit and back to the same byte. No other code page
// is served, and there is no best-fit mapping: a unit outside the table becomes the default
// character.
//
// Calling convention of both functions: a source length of -1 means NUL-terminated, and the
// result then counts the terminator too; a destination length of 0 asks for the needed length
// without writing. The result is the number of units (or bytes) written or needed; 0 is a
// failure, with GetLastError giving ERROR_INSUFFICIENT_BUFFER (destination too small, nothing
// written), ERROR_INVALID_PARAMETER (null source, source length 0 or below -1, null destination
// with a length, unknown code page) or ERROR_INVALID_FLAGS (any flag: none is supported).
#pragma once

#include "platform/errhandlingapi.h"
#include "platform/windef.h"

inline constexpr UINT CP_ACP = 0;

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR destination,
                        int destinationLength);

// defaultChar: the byte for a unit the code page lacks, '?' when null. *usedDefault, when given,
// tells whether that happened.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR destination,
                        int destinationLength, LPCSTR defaultChar, BOOL* usedDefault);
