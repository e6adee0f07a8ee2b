// The system's message texts for status codes, and the local heap that hands them out.
#pragma once

#include <cstdarg>

#include "platform/windef.h"

using HLOCAL = HANDLE;

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
inline constexpr WORD SUBLANG_SYS_DEFAULT = 0x02;
constexpr WORD MAKELANGID(WORD primary, WORD sub) { return static_cast<WORD>((sub << 10) | primary); }
inline constexpr DWORD LANG_USER_DEFAULT = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
inline constexpr DWORD LANG_SYSTEM_DEFAULT = MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT);

inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// Only FORMAT_MESSAGE_FROM_SYSTEM is served: messageId is a system error code or an HRESULT
// (one made from a system error code reads as that code), in any language. The texts hold no
// inserts and end in "\r\n". With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really an LPSTR*
// that receives a new buffer, which the caller frees with LocalFree; otherwise the text is
// copied into buffer, which holds size characters. The result is the length of the text
// without its NUL; 0 when there is none, with GetLastError giving ERROR_MR_MID_NOT_FOUND (no text
// for the code), ERROR_INSUFFICIENT_BUFFER, ERROR_NOT_ENOUGH_MEMORY or ERROR_INVALID_PARAMETER
// (a source other than the system).
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);

// Frees a buffer the system allocated for the caller; null on success.
HLOCAL LocalFree(HLOCAL memory);
