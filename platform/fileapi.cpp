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

// A file's identity, size and times to the nanosecond: a write through any descriptor moves the
// times or the size.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileState& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// 0, or the errno of the failed fstat.
int ReadState(int fd, FileState& state)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return errno;
    }
    state = {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    return 0;
}

class FileObject final : public HandleObject {
public:
    FileObject() = default;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;
    ~FileObject() override { Close(); }

    // 0, or the errno of the failed open.
    int Open(const std::string& path, bool forReading);

    // Keeps watch for writers from now until the handle closes. 0; EAGAIN when the file is open
    // for writing already; or the errno of another failure.
    int WatchForWriters();

    // ERROR_SUCCESS when nobody can have written to the file since the watch began, else
    // ERROR_SHARING_VIOLATION (or the code of a failed check).
    DWORD WritersSinceWatchBegan() const;

    int Close() override
    {
        if (m_fd < 0) {
            return 0;
        }
        const int leaseError = ReleaseLease();
        const int result = ::close(m_fd);
        m_fd = -1;
        // close() releases the descriptor even when it reports an error; never retry.
        return result == 0 ? leaseError : errno;
    }

    int Descriptor() const { return m_fd; }
    bool Readable() const { return m_readable; }

private:
    // How the contents are watched: not at all (writers are shared with), by a read lease that a
    // writer's open breaks, or by comparing the file's state where no lease can be had.
    enum class Watch { None, Lease, State };

    int ReleaseLease();

    int m_fd = -1;
    bool m_readable = false;
    Watch m_watch = Watch::None;
    FileState m_watchedState;
};

// Reading opens never wait for a lease holder; reads block as usual afterwards. Without read
// access the descriptor only names the file, so that its identity can be asked for even where
// its contents may not be read.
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

int FileObject::WatchForWriters()
{
    // A writer that opens the file while we hold the lease makes the kernel signal us; SIGIO would
    // end the process, SIGURG is ignored by default. Without that safeguard, take no lease.
    if (::fcntl(m_fd, F_SETSIG, SIGURG) == 0) {
        if (::fcntl(m_fd, F_SETLEASE, F_RDLCK) == 0) {
            m_watch = Watch::Lease;
            return 0;
        }
        if (errno == EAGAIN) {
            return EAGAIN;  // no read lease while any open for writing exists
        }
    }
    // Not our file and no CAP_LEASE, or a file system without leases: only a change can be seen.
    if (const int error = ReadState(m_fd, m_watchedState); error != 0) {
        return error;
    }
    m_watch = Watch::State;
    return 0;
}

DWORD FileObject::WritersSinceWatchBegan() const
{
    switch (m_watch) {
    case Watch::None:
        return ERROR_SUCCESS;
    case Watch::Lease: {
        // A writer's open breaks the lease at once, even while the kernel still keeps that writer
        // waiting; a lease no longer held cannot vouch for the contents.
        const int lease = ::fcntl(m_fd, F_GETLEASE);
        if (lease < 0) {
            return ErrorCodeFromErrno(errno);
        }
        return lease == F_RDLCK ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
    }
    case Watch::State: {
        FileState now;
        if (const int error = ReadState(m_fd, now); error != 0) {
            return ErrorCodeFromErrno(error);
        }
        return now == m_watchedState ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
    }
    }
    return ERROR_SUCCESS;
}

// The lease belongs to the open file, which a forked child may share, so it is released here
// rather than with the last descriptor. A lease already gone (broken past the lease-break time,
// or released where the open file is shared) leaves nothing to release: EAGAIN.
int FileObject::ReleaseLease()
{
    if (m_watch != Watch::Lease) {
        return 0;
    }
    m_watch = Watch::None;
    if (::fcntl(m_fd, F_SETLEASE, F_UNLCK) != 0 && errno != EAGAIN) {
        return errno;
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

// Whether something of this kind may be opened: a directory only with backup semantics; for
// reading, besides, only a regular file, since opening or reading anything else could wait (a
// FIFO), never end (a device) or set a device to work.
DWORD KindRefusal(mode_t mode, bool forReading, DWORD flagsAndAttributes)
{
    if (S_ISDIR(mode)) {
        return (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    }
    return forReading && !S_ISREG(mode) ? ERROR_NOT_SUPPORTED : ERROR_SUCCESS;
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
    // Checked before the open, so that what may not be opened never is; and again on what was
    // opened, which need not be what was checked. A failed stat leaves the reason to the open.
    struct stat info {};
    if (::stat(bytes->c_str(), &info) == 0) {
        if (const DWORD refusal = KindRefusal(info.st_mode, forReading, flagsAndAttributes); refusal != ERROR_SUCCESS) {
            return FailHandle(refusal);
        }
    }
    auto file = std::make_shared<FileObject>();
    if (const int error = file->Open(*bytes, forReading); error != 0) {
        return FailHandle(OpenErrorCode(error, *bytes));
    }
    if (::fstat(file->Descriptor(), &info) != 0) {
        return FailHandle(ErrorCodeFromErrno(errno));
    }
    if (const DWORD refusal = KindRefusal(info.st_mode, forReading, flagsAndAttributes); refusal != ERROR_SUCCESS) {
        return FailHandle(refusal);
    }
    // Sharing concerns only opens that touch the contents, as on the platform.
    if (forReading && S_ISREG(info.st_mode) && (shareMode & FILE_SHARE_WRITE) == 0) {
        if (const int error = file->WatchForWriters(); error != 0) {
            return FailHandle(error == EAGAIN ? ERROR_SHARING_VIOLATION : ErrorCodeFromErrno(error));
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
    // Only the type and the size are asked for.
    struct statx info {};
    if (::statx(file->Descriptor(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &info) != 0) {
        SetLastError(ErrorCodeFromErrno(errno));
        return INVALID_FILE_SIZE;
    }
    const std::uint64_t size = S_ISDIR(info.stx_mode) ? 0 : info.stx_size;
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
    // Bytes read while a writer was at the file may be no state the file ever had.
    if (const DWORD writers = file->WritersSinceWatchBegan(); writers != ERROR_SUCCESS) {
        return Fail(writers);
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

BOOL CloseHandle(HANDLE object) { return CloseHandleOfKind<FileObject>(object); }
