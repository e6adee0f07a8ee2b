#include "component/maildir/maildir_delivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <utility>

#include "component/store_error.h"

namespace vellumir::component {

namespace {

// The host part of a Maildir file name; '/' and ':' are written as octal escapes, since the
// first would be a path and the second starts the flags of a message in cur/.
std::string MaildirHostName()
{
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') {
        return "localhost";
    }
    std::string host;
    for (const char* c = buffer; *c != '\0'; ++c) {
        if (*c == '/') {
            host += "\\057";
        } else if (*c == ':') {
            host += "\\072";
        } else {
            host += *c;
        }
    }
    return host;
}

std::string Messages(std::size_t count) { return std::to_string(count) + (count == 1 ? " message" : " messages"); }

void WriteAll(int fd, std::string_view data, const std::string& mailDir, const std::string& name)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowSystemError("Cannot write message", mailDir + "/tmp/" + name, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

void SetFileTime(int fd, std::int64_t seconds, const std::string& mailDir, const std::string& name)
{
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (::futimens(fd, times) != 0) {
        ThrowSystemError("Cannot set the time of message", mailDir + "/tmp/" + name, errno);
    }
}

// A directory of a Maildir, opened to name files in it without walking its path each time.
UniqueFd OpenDirectory(const std::string& path)
{
    return UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The writer runs ahead of the caller by at most this many bytes of messages.
constexpr std::size_t kMaxQueuedBytes = 2u << 20;

}  // namespace

DeliveryBatch::DeliveryBatch(std::string storeRoot, BatchLimits limits)
    : m_storeRoot(std::move(storeRoot)),
      m_limits(limits),
      m_rootFd(::open(m_storeRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      m_host(MaildirHostName()),
      m_pid(std::to_string(::getpid())),
      m_writer([this](WriteJob& job) { Write(job); }, kMaxQueuedBytes)
{
    if (!m_rootFd.Valid()) {
        ThrowSystemError("Cannot open the mail store", m_storeRoot, errno);
    }
}

DeliveryBatch::~DeliveryBatch()
{
    m_writer.Wait();
    DiscardPending();
}

std::string DeliveryBatch::Deliver(const std::string& mailDir, OwnedMessage message, std::optional<std::int64_t> mtime,
                                   std::optional<std::string> flags, MessageTag tag, std::string_view nameFields)
{
    ThrowWriteFailure();
    const std::size_t size = message.View().size();
    std::string name = UniqueName();
    name += nameFields;
    m_writer.Submit(WriteJob{mailDir, name, std::move(message), mtime, std::move(flags), tag}, size);
    ++m_submitted;
    m_submittedBytes += size;
    if (m_submitted >= m_limits.messages || m_submittedBytes >= m_limits.bytes) {
        Commit();
    }
    return name;
}

void DeliveryBatch::FinishWrites()
{
    m_writer.Wait();
    ThrowWriteFailure();
}

void DeliveryBatch::ThrowWriteFailure()
{
    std::exception_ptr failure;
    std::size_t failedWrites = 0;
    {
        std::lock_guard lock(m_failureMutex);
        failure = std::exchange(m_writeFailure, nullptr);
        failedWrites = std::exchange(m_failedWrites, 0);
    }
    if (!failure) {
        return;
    }
    if (failedWrites == 1) {
        std::rethrow_exception(failure);
    }
    try {
        std::rethrow_exception(failure);
    } catch (const StoreError& first) {
        throw StoreError(first.Result(), std::string(first.what()) + " (" + Messages(failedWrites) + " not stored)");
    }
}

std::string DeliveryBatch::UniqueName()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::to_string(now.tv_sec) + ".M" + std::to_string(now.tv_nsec / 1000) + "P" + m_pid + "Q" +
           std::to_string(++m_sequence) + "." + m_host;
}

// ---- The writer thread

void DeliveryBatch::Write(WriteJob& job) noexcept
{
    try {
        const std::string& name = job.name;
        const int tmpFd = TmpDirectory(job.mailDir);
        // The name holds this process and a sequence of its own, so it is taken only by someone
        // writing into tmp/ under names that are not theirs; O_EXCL keeps their file safe.
        UniqueFd fd(::openat(tmpFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.Valid()) {
            ThrowSystemError("Cannot create message", job.mailDir + "/tmp/" + name, errno);
        }
        try {
            WriteAll(fd.Get(), job.message.View(), job.mailDir, name);
            if (job.mtime) {
                SetFileTime(fd.Get(), *job.mtime, job.mailDir, name);
            }
            // Quota exceeded and delayed write errors of network file systems show up here.
            if (const int error = fd.Close(); error != 0) {
                ThrowSystemError("Cannot write message", job.mailDir + "/tmp/" + name, error);
            }
        } catch (...) {
            ::unlinkat(tmpFd, name.c_str(), 0);
            throw;
        }
        m_pending.push_back({m_mailDirs.size() - 1, std::move(job.name), std::move(job.flags), job.tag});
    } catch (...) {
        std::lock_guard lock(m_failureMutex);
        if (m_failedWrites++ == 0) {
            m_writeFailure = std::current_exception();
        }
    }
}

// The tmp/ directory of mailDir, opened once for the messages delivered there in a row.
int DeliveryBatch::TmpDirectory(const std::string& mailDir)
{
    if (m_mailDirs.empty() || m_mailDirs.back() != mailDir || !m_tmpFd.Valid()) {
        UniqueFd tmp = OpenDirectory(mailDir + "/tmp");
        if (!tmp.Valid()) {
            ThrowSystemError("Cannot open", mailDir + "/tmp", errno);
        }
        m_tmpFd = std::move(tmp);
        if (m_mailDirs.empty() || m_mailDirs.back() != mailDir) {
            m_mailDirs.push_back(mailDir);
        }
    }
    return m_tmpFd.Get();
}

// ---- Commits, on the caller's thread once the writer has finished

void DeliveryBatch::Flush(std::size_t messagesAtStake)
{
    if (::syncfs(m_rootFd.Get()) == 0) {
        return;
    }
    const int error = errno;
    throw StoreError(ResultFromErrno(error), "Cannot flush " + Messages(messagesAtStake) + " to disk in " +
                                                 m_storeRoot + ": " + ErrnoText(error));
}

void DeliveryBatch::Commit()
{
    m_writer.Wait();
    m_submitted = 0;
    m_submittedBytes = 0;
    if (!m_pending.empty() || m_directoriesChanged) {
        try {
            Flush(m_pending.size());
        } catch (...) {
            DiscardPending();
            throw;
        }
        const MoveIntoPlace move = MovePendingIntoPlace();
        const std::size_t delivered = m_pending.size() - move.failures;
        ForgetPending();
        Flush(delivered);
        m_directoriesChanged = false;
        if (move.failures != 0) {
            throw StoreError(ResultFromErrno(move.error), "Cannot deliver message " + move.failedPath + ": " +
                                                              ErrnoText(move.error) + " (" + Messages(move.failures) +
                                                              " of this batch not stored)");
        }
    }
    ThrowWriteFailure();
}

DeliveryBatch::MoveIntoPlace DeliveryBatch::MovePendingIntoPlace()
{
    MoveIntoPlace move{};
    m_stored.reserve(m_stored.size() + m_pending.size());  // no allocation can fail between the renames
    std::size_t openMailDir = SIZE_MAX;
    UniqueFd tmpFd;
    UniqueFd newFd;
    UniqueFd curFd;
    std::string target;  // the name in cur/ or new/, sized once for the longest
    std::size_t longest = 0;
    for (const Pending& message : m_pending) {
        longest = std::max(longest, message.name.size() + (message.flags ? 3 + message.flags->size() : 0));
    }
    target.reserve(longest);
    for (const Pending& message : m_pending) {
        const std::string& mailDir = m_mailDirs[message.mailDir];
        if (message.mailDir != openMailDir) {
            openMailDir = message.mailDir;
            tmpFd = OpenDirectory(mailDir + "/tmp");
            newFd = tmpFd.Valid() ? OpenDirectory(mailDir + "/new") : UniqueFd();
            curFd = tmpFd.Valid() ? OpenDirectory(mailDir + "/cur") : UniqueFd();
        }
        const UniqueFd& targetFd = message.flags ? curFd : newFd;
        target = message.name;
        if (message.flags) {
            target += ":2,";
            target += *message.flags;
        }
        // The name is unique, so the rename cannot replace another message.
        if (targetFd.Valid() && ::renameat(tmpFd.Get(), message.name.c_str(), targetFd.Get(), target.c_str()) == 0) {
            m_stored.push_back(message.tag);
            continue;
        }
        if (move.failures++ == 0) {
            move.error = errno;
            move.failedPath = mailDir + (message.flags ? "/cur/" : "/new/") + target;
        }
        ::unlinkat(tmpFd.Get(), message.name.c_str(), 0);
    }
    return move;
}

void DeliveryBatch::ForgetPending() noexcept
{
    m_pending.clear();
    // Only the folder being written to stays open.
    if (!m_mailDirs.empty()) {
        m_mailDirs.erase(m_mailDirs.begin(), m_mailDirs.end() - 1);
    }
}

void DeliveryBatch::DiscardPending() noexcept
{
    for (const Pending& message : m_pending) {
        ::unlink((m_mailDirs[message.mailDir] + "/tmp/" + message.name).c_str());
    }
    ForgetPending();
}

}  // namespace vellumir::component
