#include "platform/fileapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_names.h"
#include "platform/handle_table.h"

namespace {

class FileObject final : public HandleObject {
public:
    FileObject() = default;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;
    ~FileObject() override { Close(); }

    // 0, or the errno of the failed open.
    int Open(const std::string& path, bool forReading);

    int Close() override
    {
        if (m_fd < 0) {
            return 0;
        }
        const int result = ::close(m_fd);
        m_fd = -1;
        // close() releases the descriptor even when it reports an error; never retry.
        return result == 0 ? 0 : errno;
    }

    int Descriptor() const { return m_fd; }
    bool Readable() const { return m_readable; }

private:
    int m_fd = -1;
    bool m_readable = false;
};

// Reading opens never wait for a FIFO's writer or a lease holder; reads block as usual afterwards.
// Without read access the descriptor only names the file, so that its identity can be asked for
// even where its contents may not be read.
int FileObject::Open(const std::string& path, bool forReading)
{
    const int mode = forReading ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_PATH;
    m_fd = ::open(path.c_str(), mode | O_CLOEXEC);
    if (m_fd < 0) {
        return errno;
    }
    m_readable = forReading;
    if (forReading) {
        // O_NONBLOCK is the only status flag that F_SETFL can change and the open set.
        if (::fcntl(m_fd, F_SETFL, 0) < 0) {
            const int error = errno;
            Close();
            return error;
        }
    }
    return 0;
}

BOOL Fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

HANDLE FailHandle(DWORD code)
{
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

// ENOENT means "no such file" when the containing directory exists, else "no such path".
DWORD OpenErrorCode(int error, const std::string& path)
{
    if (error == ENOENT) {
        const std::string::size_type slash = path.find_last_of('/');
        const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
        struct stat info {};
        const bool parentIsDirectory = !path.empty() && ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        return parentIsDirectory ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    if (error == EAGAIN) {
        return ERROR_SHARING_VIOLATION;  // another process holds a lease that this open would break
    }
    return ErrorCodeFromErrno(error);
}

// Whether the file is open for writing anywhere. A read lease cannot be taken while any such open
// exists, so trying one answers the question; the lease is dropped at once. openForWriting is
// nullopt when the probe cannot tell (not our file and no CAP_LEASE, no leases on this file
// system). error is the errno of a failure to drop the lease: the caller must then close the
// file, which drops it.
struct LeaseProbe {
    std::optional<bool> openForWriting;
    int error = 0;
};

LeaseProbe ProbeForWriters(int fd)
{
    // A writer that opens the file while we hold the lease makes the kernel signal us; SIGIO would
    // end the process, SIGURG is ignored by default. Without that safeguard, do not probe.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) {
        return {};
    }
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        if (::fcntl(fd, F_SETLEASE, F_UNLCK) != 0) {
            return {std::nullopt, errno};
        }
        return {false, 0};
    }
    if (errno == EAGAIN) {
        return {true, 0};
    }
    return {};
}

// The open file of a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<FileObject> FileOf(HANDLE handle)
{
    std::shared_ptr<FileObject> file = HandleObjectAs<FileObject>(handle);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return file;
}

DWORD LowPart(std::uint64_t value) { return static_cast<DWORD>(value & 0xFFFFFFFFu); }
DWORD HighPart(std::uint64_t value) { return static_cast<DWORD>(value >> 32); }

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE)
{
    if (path == nullptr) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    if ((access & ~GENERIC_READ) != 0 || disposition != OPEN_EXISTING) {
        return FailHandle(ERROR_NOT_SUPPORTED);
    }
    const std::optional<std::string> bytes = EncodeFileName(path);
    if (!bytes) {
        return FailHandle(ERROR_INVALID_NAME);
    }
    const bool forReading = (access & GENERIC_READ) != 0;
    auto file = std::make_shared<FileObject>();
    if (const int error = file->Open(*bytes, forReading); error != 0) {
        return FailHandle(OpenErrorCode(error, *bytes));
    }
    struct stat info {};
    if (::fstat(file->Descriptor(), &info) != 0) {
        return FailHandle(ErrorCodeFromErrno(errno));
    }
    if (S_ISDIR(info.st_mode) && (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
        return FailHandle(ERROR_ACCESS_DENIED);
    }
    // Sharing concerns only opens that touch the contents, as on the platform.
    if (forReading && S_ISREG(info.st_mode) && (shareMode & FILE_SHARE_WRITE) == 0) {
        const LeaseProbe probe = ProbeForWriters(file->Descriptor());
        if (probe.error != 0) {
            return FailHandle(ErrorCodeFromErrno(probe.error));
        }
        if (probe.openForWriting.value_or(false)) {
            return FailHandle(ERROR_SHARING_VIOLATION);
        }
    }
    return InsertHandleObject(std::move(file));
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh)
{
    const std::shared_ptr<FileObject> file = FileOf(handle);
    if (!file) {
        return INVALID_FILE_SIZE;
    }
    struct stat info {};
    if (::fstat(file->Descriptor(), &info) != 0) {
        SetLastError(ErrorCodeFromErrno(errno));
        return INVALID_FILE_SIZE;
    }
    const std::uint64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
    if (sizeHigh != nullptr) {
        *sizeHigh = HighPart(size);
    }
    if (LowPart(size) == INVALID_FILE_SIZE) {
        SetLastError(ERROR_SUCCESS);
    }
    return LowPart(size);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    if (overlapped != nullptr || (buffer == nullptr && toRead != 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::shared_ptr<FileObject> file = FileOf(handle);
    if (!file) {
        return FALSE;
    }
    if (!file->Readable()) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    DWORD total = 0;
    int error = 0;
    while (total < toRead) {
        const ssize_t count = ::read(file->Descriptor(), bytes + total, toRead - total);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            error = errno;
            break;
        }
        if (count == 0) {
            break;
        }
        total += static_cast<DWORD>(count);
    }
    if (bytesRead != nullptr) {
        *bytesRead = total;
    }
    if (error != 0) {
        return Fail(error == EISDIR ? ERROR_INVALID_FUNCTION : ErrorCodeFromErrno(error));
    }
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information)
{
    if (information == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::shared_ptr<FileObject> file = FileOf(handle);
    if (!file) {
        return FALSE;
    }
    struct stat info {};
    if (::fstat(file->Descriptor(), &info) != 0) {
        return Fail(ErrorCodeFromErrno(errno));
    }
    const auto device = static_cast<std::uint64_t>(info.st_dev);
    const auto inode = static_cast<std::uint64_t>(info.st_ino);
    const std::uint64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
    information->dwFileAttributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // Device numbers keep major and minor in the low 32 bits for every device Linux hands out in
    // practice; folding in the high half keeps the rest.
    information->dwVolumeSerialNumber = LowPart(device) ^ HighPart(device);
    information->nFileSizeHigh = HighPart(size);
    information->nFileSizeLow = LowPart(size);
    information->nNumberOfLinks = static_cast<DWORD>(info.st_nlink);
    information->nFileIndexHigh = HighPart(inode);
    information->nFileIndexLow = LowPart(inode);
    return TRUE;
}

BOOL CloseHandle(HANDLE object)
{
    return CloseHandleOfKind<FileObject>(object);
}
