// Files. Directory enumeration is declared in find_file.h.
//
// Paths are UTF-16 with '/' as the separator; they reach the file system through EncodeFileName
// (file_names.h), so every name an enumeration gives opens again. Nothing is normalised: "a//b"
// is passed on as it is. Failures give INVALID_HANDLE_VALUE, FALSE or INVALID_FILE_SIZE, with the
// code in GetLastError. Every handle is closed exactly once with the call of its kind (FindClose
// for an enumeration, CloseHandle for a file); a second close, or a close of the wrong kind,
// fails with ERROR_INVALID_HANDLE and harms nothing.
//
// Sharing. Linux lets anyone open a file at any time, so a share mode without FILE_SHARE_WRITE
// can only be kept as far as Linux shows who writes to a file:
//   - at the open, the stand-in takes a read lease; ERROR_SHARING_VIOLATION when it cannot be had
//     because another open of the file for writing exists anywhere on the system;
//   - while the handle is open: the read lease is held until CloseHandle. A writer that opens the
//     file meanwhile breaks it; the kernel keeps that writer waiting until the handle closes or
//     the lease-break time (/proc/sys/fs/lease-break-time) passes, and every ReadFile from then
//     on fails with ERROR_SHARING_VIOLATION, since its bytes need not be any state the file had;
//   - where no lease can be had (not the file's owner and no CAP_LEASE, or a file system without
//     leases), writers are neither refused nor kept out, but ReadFile fails with
//     ERROR_SHARING_VIOLATION when the file's device, inode, size, modification or change time
//     differ from those at the open. Only a write that keeps the size and lands in the same clock
//     tick as the change before it goes unseen there.
// Readers are never kept out, whatever the share mode.
#pragma once

#include <cstdint>

#include "platform/errhandlingapi.h"
#include "platform/windef.h"

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

// Identity of an open file: two handles are the same file or directory when volume serial
// number and both index halves are equal.
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;

// Opens an existing file for reading (access GENERIC_READ, or 0 to ask only for information).
// Other access rights and dispositions are not served (ERROR_NOT_SUPPORTED). A directory opens
// only with FILE_FLAG_BACKUP_SEMANTICS, else ERROR_ACCESS_DENIED. For reading, anything that is
// neither a regular file nor such a directory (a FIFO, a socket, a device, also through a
// symbolic link) is refused with ERROR_NOT_SUPPORTED without being opened. Never waits for
// another party. Security attributes and template are ignored.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// The low 32 bits of the size; the high 32 bits go to *sizeHigh when given. A directory has
// size 0. On failure INVALID_FILE_SIZE; a size whose low part equals it leaves GetLastError at
// ERROR_SUCCESS, which is how a caller with sizeHigh tells the two apart.
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);

// Reads toRead bytes from the current position, going on after short reads until all are read
// or the file ends; *bytesRead (when given) gets the count, also on failure. Fails with
// ERROR_SHARING_VIOLATION when a writer may have been at a file opened without FILE_SHARE_WRITE
// (see Sharing above). No overlapped I/O.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);

BOOL CloseHandle(HANDLE object);
