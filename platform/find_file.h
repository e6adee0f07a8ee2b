// Directory enumeration. Paths, failures and handles follow fileapi.h: an enumeration handle is
// closed with FindClose, and only with it.
#pragma once

#include "platform/fileapi.h"

// One directory entry. Attributes: FILE_ATTRIBUTE_DIRECTORY for a directory, also when reached
// through a symbolic link; FILE_ATTRIBUTE_REPARSE_POINT besides for every symbolic link (a
// dangling one is a non-directory entry); FILE_ATTRIBUTE_NORMAL when neither applies.
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    WCHAR cFileName[MAX_PATH];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

// pattern: "<directory>/<name pattern>"; in the name pattern '*' matches any run of characters,
// '?' one character, anything else itself (case-sensitive, as Linux names are); "*.*" matches
// every name, with or without a dot. A pattern without '/' searches the current directory.
// Entries come in the file system's order, "." and ".." included where it yields them.
// Failures: ERROR_PATH_NOT_FOUND (no such directory), ERROR_DIRECTORY (it is not a directory),
// ERROR_FILE_NOT_FOUND (no entry matches), ERROR_ACCESS_DENIED, ERROR_FILENAME_EXCED_RANGE, ...
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);
