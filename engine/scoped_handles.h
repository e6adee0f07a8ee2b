// Owners of the platform handles the walk opens: a directory enumeration and a file.
#pragma once

#include "platform/fileapi.h"
#include "platform/find_file.h"

// Owns a directory-enumeration handle; Close resets it to INVALID_HANDLE_VALUE, so an early Close
// followed by the destructor's closes it once.
class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : m_handle(handle) {}
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    ~FindHandle() { Close(); }

    bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }
    void Close()
    {
        if (IsValid()) {
            FindClose(m_handle);
            m_handle = INVALID_HANDLE_VALUE;
        }
    }

private:
    HANDLE m_handle;
};

// Owns a file handle, closed only in the destructor; INVALID_HANDLE_VALUE, what a failed open
// gives, means nothing to close. Copying is deleted, so the handle is closed once.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : m_handle(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle()
    {
        if (IsValid()) {
            CloseHandle(m_handle);
        }
    }

    bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};
