/*
 * Checks the Win32-style file calls against a real POSIX file system in a temporary directory:
 * CreateFileW, ReadFile, GetFileSize, GetFileInformationByHandle, CloseHandle and the thread's
 * last error. Each test builds its files with POSIX calls, opens them through the API and checks
 * results and error codes; Opened closes each handle even when an assertion fails. Share modes are
 * checked through read leases, so tests that need a lease skip when the file system grants none.
 * Tests that need another user run a child as nobody and skip when it exits with 125. The tests
 * expect reading of regular files and directories only; writes, creation and special files are
 * refused.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/fileapi.h"
#include "platform/find_file.h"
#include "tests/platform/platform_test_support.h"

namespace {

HANDLE OpenForReading(const std::u16string& path, DWORD shareMode = 0)
{
    // The default share mode 0 shares nothing, which is the case the lease-based checks are about.
    return CreateFileW(path.c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Owns a handle in a test, so that a failed assertion does not leak it.
class Opened {
public:
    explicit Opened(HANDLE handle) : m_handle(handle) {}
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened()
    {
        // A failed open holds INVALID_HANDLE_VALUE, which is never closed, so a failed open needs
        // no separate path.
        if (m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
        }
    }
    HANDLE Get() const { return m_handle; }
    bool Valid() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

// Whether the file system under path grants read leases to us, which the sharing check needs.
bool LeasesWork(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    // A read lease is taken and then dropped again when the descriptor closes. The probe only asks
    // whether the file system allows leases on this file at all.
    const bool granted = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return granted;
}

class FileApiTest : public ::testing::Test {
protected:
    TempDir m_dir;
    // Widens the name and joins it to the directory with '/'.
    std::u16string Wide(const std::string& name) const { return m_dir.WidePath() + u"/" + Widen(name); }
};

TEST_F(FileApiTest, ReadsAWholeFileFromTheStart)
{
    std::string content;
    // Because 7 is odd, i*7 modulo 256 runs through all 256 byte values, so a misplaced block
    // shows as differing bytes. 200000 fits in 32 bits, so the high part is 0.
    for (int i = 0; i < 200000; ++i) {
        content.push_back(static_cast<char>(i * 7));
    }
    m_dir.WriteFile("big.eml", content);
    const Opened file(OpenForReading(Wide("big.eml")));
    ASSERT_TRUE(file.Valid()) << GetLastError();

    // Preset to 99 so the test can tell that GetFileSize wrote the high part.
    DWORD high = 99;
    ASSERT_EQ(GetFileSize(file.Get(), &high), content.size());
    EXPECT_EQ(high, 0u);
    std::string buffer(content.size() + 1, '\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(content.size()), &read, nullptr));
    EXPECT_EQ(read, content.size());
    EXPECT_TRUE(buffer.compare(0, read, content) == 0) << "the bytes read differ from the file";

    // At the end of the file a read succeeds with nothing.
    read = 99;
    // The second read continues where the first ended, which is the end of the file.
    EXPECT_TRUE(ReadFile(file.Get(), buffer.data(), 10, &read, nullptr));
    EXPECT_EQ(read, 0u);
}

TEST_F(FileApiTest, ReadingMoreThanTheFileHoldsGivesWhatThereIs)
{
    m_dir.WriteFile("short", "abc");
    const Opened file(OpenForReading(Wide("short")));
    char buffer[16];
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(read, 3u);
}

TEST_F(FileApiTest, EmptyFileHasSizeZeroAndReadsNothing)
{
    m_dir.WriteFile("empty", "");
    const Opened file(OpenForReading(Wide("empty")));
    ASSERT_TRUE(file.Valid());
    // A null pointer for the high part is accepted for a small file.
    EXPECT_EQ(GetFileSize(file.Get(), nullptr), 0u);
    char buffer[1];
    DWORD read = 5;
    // A zero-byte read succeeds and still sets the count to 0, overwriting the preset 5.
    EXPECT_TRUE(ReadFile(file.Get(), buffer, 0, &read, nullptr));
    EXPECT_EQ(read, 0u);
}

TEST_F(FileApiTest, SizeBeyond4GiBGivesItsHighPart)
{
    const std::string path = m_dir.Path() + "/sparse";
    // The sizes are split into low and high parts. (1<<32)+5 gives low 5 and high 1; 0xFFFFFFFF
    // gives a low part equal to INVALID_FILE_SIZE with high 0, so only the last error tells it
    // from a failure.
    const struct {
        const char* reason;
        off_t size;
        DWORD low;
        DWORD high;
    } cases[] = {
        {"4 GiB and 5 bytes", (off_t{1} << 32) + 5, 5, 1},
        {"exactly 4 GiB", off_t{1} << 32, 0, 1},
        {"low part equal to INVALID_FILE_SIZE", off_t{0xFFFFFFFF}, INVALID_FILE_SIZE, 0},
        {"just below", off_t{0xFFFFFFFE}, 0xFFFFFFFE, 0},
    };
    for (const auto& c : cases) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate makes a sparse file, so 4 GiB costs no disk space where sparse files are
        // supported.
        const int truncated = ::ftruncate(fd, c.size);
        // errno is saved at once, because close could overwrite it.
        const int error = errno;
        ::close(fd);
        // EFBIG or EINVAL means this file system cannot hold that size, which is a limit of the
        // machine, not a failure of the API.
        if (truncated != 0 && (error == EFBIG || error == EINVAL)) {
            GTEST_SKIP() << "this file system refuses a file of " << c.size << " bytes";
        }
        ASSERT_EQ(truncated, 0);

        const Opened file(OpenForReading(Widen(path)));
        ASSERT_TRUE(file.Valid());
        DWORD high = 99;
        // A nonzero preset lets the test see GetFileSize set ERROR_SUCCESS for a true size of
        // 0xFFFFFFFF.
        SetLastError(ERROR_ACCESS_DENIED);
        EXPECT_EQ(GetFileSize(file.Get(), &high), c.low) << c.reason;
        EXPECT_EQ(high, c.high) << c.reason;
        if (c.low == INVALID_FILE_SIZE) {
            EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a true size must be told apart from a failure";
        }
        // Without a high pointer the low part is still returned.
        EXPECT_EQ(GetFileSize(file.Get(), nullptr), c.low) << c.reason;
    }
}

TEST_F(FileApiTest, OpenFailuresGiveTheReason)
{
    m_dir.WriteFile("file", "x");
    m_dir.MakeDirectory("dir");
    const struct {
        const char* reason;
        std::u16string path;
        DWORD access;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {"missing file", Wide("missing.eml"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing directory", Wide("missing/m.eml"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"file used as a directory", Wide("file/m.eml"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"directory without backup semantics", Wide("dir"), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"name too long", Wide(std::string(300, 'n')), GENERIC_READ, OPEN_EXISTING, ERROR_FILENAME_EXCED_RANGE},
        {"name no file name decodes to", Wide("") + u"\xD800", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME},
        {"empty path", u"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"write access is not served", Wide("file"), 0x40000000, OPEN_EXISTING, ERROR_NOT_SUPPORTED},
        {"creation is not served", Wide("new"), GENERIC_READ, 1, ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        // Reset, so the error checked is the one this CreateFileW call set.
        SetLastError(ERROR_SUCCESS);
        // Each case must fail with its own code. A lone surrogate such as U+D800 has no byte form,
        // so that name cannot be opened at all.
        EXPECT_EQ(CreateFileW(c.path.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr), INVALID_HANDLE_VALUE)
            << c.reason;
        EXPECT_EQ(GetLastError(), c.error) << c.reason;
    }
}

TEST_F(FileApiTest, UnreadableFileIsAccessDenied)
{
    // Mode 0600 lets only the owner read, so nobody must be refused.
    const std::string path = m_dir.WriteFile("secret.eml", "x");
    ::chmod(path.c_str(), 0600);
    const std::u16string wide = Widen(path);
    // The child exits 0 when the open fails with ERROR_ACCESS_DENIED and 1 otherwise; 125 means it
    // could not switch user.
    const int status = RunAsNobody([&wide] {
        const bool failed = OpenForReading(wide) == INVALID_HANDLE_VALUE;
        return failed && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
    });
    if (status == 125) {
        GTEST_SKIP() << "cannot switch to an unprivileged user here";
    }
    EXPECT_EQ(status, 0);
}

TEST_F(FileApiTest, FileHeldOpenForWritingElsewhereIsASharingViolation)
{
    const std::string path = m_dir.WriteFile("busy.eml", "x");
    if (!LeasesWork(path)) {
        GTEST_SKIP() << "the file system under " << m_dir.Path() << " grants no leases";
    }
    {
        // The scope ends the writer process before the final open, which must then succeed.
        const WriterProcess writer(path);
        ASSERT_TRUE(writer.Opened());
        // With a writer holding the file, share mode 0 and FILE_SHARE_READ are both refused; only
        // adding FILE_SHARE_WRITE lets the open through.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(OpenForReading(Widen(path)), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(OpenForReading(Widen(path), FILE_SHARE_READ), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

        const Opened sharing(OpenForReading(Widen(path), FILE_SHARE_READ | FILE_SHARE_WRITE));
        EXPECT_TRUE(sharing.Valid()) << "a share mode that allows writers opens";
    }
    const Opened released(OpenForReading(Widen(path)));
    EXPECT_TRUE(released.Valid()) << "once the writer is gone the file opens; error " << GetLastError();
}

TEST_F(FileApiTest, FileNotHeldByAnyoneOpensWithoutSharing)
{
    const std::string path = m_dir.WriteFile("free.eml", "x");
    // With no writer anywhere, a share mode of 0 still opens.
    const Opened first(OpenForReading(Widen(path)));
    EXPECT_TRUE(first.Valid()) << GetLastError();
    // Our own open is for reading, so it does not stand in the way of a second reader.
    const Opened second(OpenForReading(Widen(path)));
    EXPECT_TRUE(second.Valid()) << GetLastError();
}

// What a second descriptor does to a file between CreateFileW and ReadFile.
enum class Writer { None, Appends, Overwrites };

// Opens path, lets a writer at it through a second descriptor, then reads: what became of the
// writer and of the read.
std::string ReadAcrossAWriter(const std::string& path, DWORD shareMode, Writer writer)
{
    // The outcome comes back as one string, so a case can be compared whole, even from a child
    // process that can only report an exit status.
    const Opened file(OpenForReading(Widen(path), shareMode));
    if (!file.Valid()) {
        return "open failed with " + std::to_string(GetLastError());
    }
    std::string story;
    if (writer != Writer::None) {
        // Without waiting: a writer that a lease keeps out is told so at once.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | (writer == Writer::Appends ? O_APPEND : 0));
        if (fd < 0) {
            story = errno == EWOULDBLOCK ? "writer kept out; " : "writer failed; ";
        } else {
            // Writes 2 bytes. Appending turns the 5-byte "hello" into 7 bytes; writing at the
            // start keeps 5.
            const bool wrote = ::write(fd, "XY", 2) == 2;
            ::close(fd);
            story = wrote ? "writer wrote; " : "writer failed; ";
        }
    }
    char buffer[64];
    DWORD read = 0;
    // A refused read is reported with the last error, which the cases expect to be the sharing
    // violation.
    if (!ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr)) {
        return story + "read failed with " + std::to_string(GetLastError());
    }
    return story + "read " + std::to_string(read) + " bytes";
}

TEST_F(FileApiTest, FileWrittenWhileHeldWithoutSharingCannotBeRead)
{
    const std::string sharing = std::to_string(ERROR_SHARING_VIOLATION);
    // Worked outcomes: left alone, the whole 5-byte "hello" is read. Shared for writing, the
    // writer appends and 5+2 = 7 bytes are read. In the overwrite case the length stays 5, so a
    // check on size alone could not tell that a write happened.
    const struct {
        const char* reason;
        bool otherUsersFile;  // read by an unprivileged user, who gets no lease on it
        DWORD shareMode;
        Writer writer;
        std::string outcome;
    } cases[] = {
        {"own file, left alone", false, 0, Writer::None, "read 5 bytes"},
        {"own file: the lease keeps the writer out, but the read no longer vouches for the contents", false, 0,
         Writer::Appends, "writer kept out; read failed with " + sharing},
        {"own file shared for writing: nothing is watched", false, FILE_SHARE_READ | FILE_SHARE_WRITE, Writer::Appends,
         "writer wrote; read 7 bytes"},
        {"another user's file, left alone", true, 0, Writer::None, "read 5 bytes"},
        {"another user's file, appended to", true, 0, Writer::Appends, "writer wrote; read failed with " + sharing},
        {"another user's file, overwritten at the same length", true, 0, Writer::Overwrites,
         "writer wrote; read failed with " + sharing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Rewritten for every case, so each one starts from the same 5 bytes.
        const std::string path = m_dir.WriteFile("held.eml", "hello");
        // Everyone may write, so that the unprivileged reader can play the writer too; the time lies
        // in the past, so that any write moves it.
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
        // Own-file cases run in this process, which can take a lease. Other-user cases run as
        // nobody, who gets no lease on the file.
        if (!c.otherUsersFile) {
            if (!LeasesWork(path)) {
                GTEST_SKIP() << "the file system under " << m_dir.Path() << " grants no leases";
            }
            EXPECT_EQ(ReadAcrossAWriter(path, c.shareMode, c.writer), c.outcome);
            continue;
        }
        // Only a root test process makes files that nobody does not own.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "only root can make a file that belongs to another user";
        }
        const int status = RunAsNobody([&] {
            const std::string outcome = ReadAcrossAWriter(path, c.shareMode, c.writer);
            // Only the exit status comes back from the child, so its outcome is printed to stderr
            // to show what it saw.
            std::fprintf(stderr, "unprivileged reader: %s\n", outcome.c_str());
            return outcome == c.outcome ? 0 : 1;
        });
        if (status == 125) {
            GTEST_SKIP() << "cannot switch to an unprivileged user here";
        }
        EXPECT_EQ(status, 0) << "expected: " << c.outcome;
    }
}

TEST_F(FileApiTest, LeaseEndsWhenTheHandleCloses)
{
    const std::string path = m_dir.WriteFile("held.eml", "x");
    if (!LeasesWork(path)) {
        GTEST_SKIP() << "the file system under " << m_dir.Path() << " grants no leases";
    }
    // 0 means the writer opened at once, 2 means a lease kept it out, 1 means any other failure.
    const auto writerOpensAtOnce = [&path] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) {
            return errno == EWOULDBLOCK ? 2 : 1;
        }
        ::close(fd);
        return 0;
    };

    const HANDLE closedHere = OpenForReading(Widen(path));
    ASSERT_NE(closedHere, INVALID_HANDLE_VALUE);
    // Closing in the opening process must release the lease before a writer tries.
    EXPECT_TRUE(CloseHandle(closedHere));
    EXPECT_EQ(RunInChild(writerOpensAtOnce), 0) << "closed in this process";

    // A forked child shares the open file, and the kernel ties the lease to the open file: closing
    // the handle there must release it although this process still holds the descriptor.
    const Opened shared(OpenForReading(Widen(path)));
    ASSERT_TRUE(shared.Valid());
    // The child returns 3 when CloseHandle itself fails, which keeps that case apart from a lease
    // still being held.
    EXPECT_EQ(RunInChild([&] { return CloseHandle(shared.Get()) ? writerOpensAtOnce() : 3; }), 0)
        << "closed in a process that shares the open file";
}

TEST_F(FileApiTest, OnlyRegularFilesAndDirectoriesOpenForReading)
{
    const std::string fifo = m_dir.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (m_dir.Path() + "/zero").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/urandom", (m_dir.Path() + "/urandom").c_str()), 0);
    const std::string socketPath = m_dir.Path() + "/socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address was zero-initialized and at most size-1 bytes are copied, so sun_path stays
    // NUL-terminated even for a long path.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const struct {
        const char* reason;
        std::u16string path;
    } cases[] = {
        {"a FIFO: its open or read would wait for a writer", Widen(fifo)},
        {"a link to /dev/zero: its reads never end", Wide("zero")},
        {"a link to /dev/urandom", Wide("urandom")},
        {"a socket", Widen(socketPath)},
        {"a device named directly", u"/dev/null"},
    };
    for (const auto& c : cases) {
        // Plain and backup-semantics opens for reading must both be refused with
        // ERROR_NOT_SUPPORTED.
        for (const DWORD flags : {DWORD{0}, FILE_FLAG_BACKUP_SEMANTICS}) {
            SetLastError(ERROR_SUCCESS);
            const Opened refused(CreateFileW(c.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, flags, nullptr));
            EXPECT_FALSE(refused.Valid()) << c.reason;
            EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED) << c.reason;
        }
        // Asking only for information touches no contents.
        const Opened information(CreateFileW(c.path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(information.Valid()) << c.reason << ": error " << GetLastError();
    }
    ::close(listener);
}

TEST_F(FileApiTest, DirectoryOpensWithBackupSemanticsAndTellsItsIdentity)
{
    const std::string a = m_dir.MakeDirectory("a");
    m_dir.MakeDirectory("b");
    ASSERT_EQ(::symlink("a", (m_dir.Path() + "/link-to-a").c_str()), 0);

    // Opens with backup semantics and every share mode. After a failed open, info stays zeroed and
    // the EXPECTs record the failure.
    const auto identify = [](const std::u16string& path, DWORD access) {
        BY_HANDLE_FILE_INFORMATION info{};
        const Opened directory(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        EXPECT_TRUE(directory.Valid()) << GetLastError();
        EXPECT_TRUE(GetFileInformationByHandle(directory.Get(), &info));
        return info;
    };
    // Identity is the volume serial number together with both halves of the file index.
    const auto same = [](const BY_HANDLE_FILE_INFORMATION& x, const BY_HANDLE_FILE_INFORMATION& y) {
        return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
               x.nFileIndexLow == y.nFileIndexLow;
    };
    for (const DWORD access : {DWORD{0}, GENERIC_READ}) {
        const BY_HANDLE_FILE_INFORMATION viaPath = identify(Wide("a"), access);
        EXPECT_EQ(viaPath.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_TRUE(same(viaPath, identify(Wide("link-to-a"), access))) << "a link leads to the same directory";
        // The path walks out through '..' and back to the same directory.
        EXPECT_TRUE(same(viaPath, identify(Wide("a/../a/."), access)));
        EXPECT_FALSE(same(viaPath, identify(Wide("b"), access)));
    }

    struct stat info {};
    ASSERT_EQ(::stat(a.c_str(), &info), 0);
    const BY_HANDLE_FILE_INFORMATION viaPath = identify(Wide("a"), 0);
    // The two index halves joined as (high << 32) | low must equal the inode number that stat
    // gives for the same directory.
    EXPECT_EQ((std::uint64_t{viaPath.nFileIndexHigh} << 32) | viaPath.nFileIndexLow, info.st_ino);
}

TEST_F(FileApiTest, DirectoryHandleHasSizeZeroAndCannotBeRead)
{
    m_dir.MakeDirectory("d");
    for (const DWORD access : {DWORD{0}, GENERIC_READ}) {
        // Both information-only access and read access open a directory with backup semantics.
        const Opened directory(
            CreateFileW(Wide("d").c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(directory.Valid()) << GetLastError();
        DWORD high = 9;
        EXPECT_EQ(GetFileSize(directory.Get(), &high), 0u);
        EXPECT_EQ(high, 0u);
        char buffer[4];
        DWORD read = 9;
        // A directory's contents are not readable through ReadFile, and the count is set to 0, not
        // left at 9.
        EXPECT_FALSE(ReadFile(directory.Get(), buffer, sizeof buffer, &read, nullptr));
        EXPECT_EQ(read, 0u);
    }
}

TEST_F(FileApiTest, InformationOnlyHandleCannotBeRead)
{
    m_dir.WriteFile("f", "content");
    // Access 0 gives a handle for information only: the size, 7 bytes of "content", is still
    // reported.
    const Opened file(CreateFileW(Wide("f").c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.Valid());
    EXPECT_EQ(GetFileSize(file.Get(), nullptr), 7u);
    char buffer[8];
    DWORD read = 0;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileApiTest, ClosedOrForeignHandlesAreRefused)
{
    m_dir.WriteFile("f", "x");
    const HANDLE file = OpenForReading(Wide("f"));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // FindClose rejects a file handle, so enumeration handles and file handles cannot be mixed up.
    EXPECT_FALSE(FindClose(file)) << "a file is not an enumeration";
    EXPECT_TRUE(CloseHandle(file));

    // A closed handle, INVALID_HANDLE_VALUE and null must each give ERROR_INVALID_HANDLE from
    // every call.
    const HANDLE stale[] = {file, INVALID_HANDLE_VALUE, nullptr};
    for (const HANDLE handle : stale) {
        char buffer[1];
        DWORD read = 0;
        BY_HANDLE_FILE_INFORMATION info{};
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetFileSize(handle, nullptr), INVALID_FILE_SIZE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(ReadFile(handle, buffer, 1, &read, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(GetFileInformationByHandle(handle, &info));
    }

    // A new open never takes the number of a closed one.
    const Opened next(OpenForReading(Wide("f")));
    // A new handle that reused the old value would let a stale handle reach the wrong file.
    EXPECT_NE(next.Get(), file);
}

TEST_F(FileApiTest, LastErrorBelongsToEachThread)
{
    SetLastError(ERROR_SUCCESS);
    DWORD seenByOtherThread = 0;
    // The other thread's failed open must not show in this thread's last error.
    std::thread other([this, &seenByOtherThread] {
        SetLastError(ERROR_SUCCESS);
        OpenForReading(Wide("missing"));
        seenByOtherThread = GetLastError();
    });
    other.join();
    EXPECT_EQ(seenByOtherThread, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

}  // namespace
