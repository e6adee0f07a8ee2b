#include "component/maildir_delivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "component/store_error.h"

namespace vellumir::store {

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

std::string Messages(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " message" : " messages");
}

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

}  // namespace

DeliveryBatch::DeliveryBatch(std::string storeRoot, BatchLimits limits)
    : m_storeRoot(std::move(storeRoot)),
      m_limits(limits),
      m_rootFd(::open(m_storeRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      m_host(MaildirHostName()),
      m_pid(std::to_string(::getpid()))
{
    if (!m_rootFd.Valid()) {
        ThrowSystemError("Cannot open the mail store", m_storeRoot, errno);
    }
}

DeliveryBatch::~DeliveryBatch()
{
    DiscardPending();
}

std::string DeliveryBatch::UniqueName()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::to_string(now.tv_sec) + ".M" + std::to_string(now.tv_nsec / 1000) + "P" + m_pid +
           "Q" + std::to_string(++m_sequence) + "." + m_host;
}

// A directory of a Maildir, opened to name files in it without walking its path each time.
UniqueFd OpenDirectory(const std::string& path)
{
    return UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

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

UniqueFd DeliveryBatch::CreateExclusive(int tmpFd, const std::string& mailDir, std::string& name)
{
    // The name is unique to this process and moment; O_EXCL guards against anyone else.
    constexpr int kAttempts = 100;
    for (int attempt = 0;; ++attempt) {
        name = UniqueName();
        UniqueFd fd(::openat(tmpFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.Valid()) {
            return fd;
        }
        if (errno != EEXIST || attempt + 1 == kAttempts) {
            ThrowSystemError("Cannot create message", mailDir + "/tmp/" + name, errno);
        }
    }
}

void DeliveryBatch::Deliver(const std::string& mailDir, std::string_view message, std::optional<std::int64_t> mtime)
{
    const int tmpFd = TmpDirectory(mailDir);
    std::string name;
    UniqueFd fd = CreateExclusive(tmpFd, mailDir, name);
    try {
        WriteAll(fd.Get(), message, mailDir, name);
        if (mtime) {
            SetFileTime(fd.Get(), *mtime, mailDir, name);
        }
        // Quota exceeded and delayed write errors of network file systems show up here.
        if (const int error = fd.Close(); error != 0) {
            ThrowSystemError("Cannot write message", mailDir + "/tmp/" + name, error);
        }
    } catch (...) {
        ::unlinkat(tmpFd, name.c_str(), 0);
        throw;
    }
    m_pending.push_back({m_mailDirs.size() - 1, std::move(name)});
    m_pendingBytes += message.size();
    if (m_pending.size() >= m_limits.messages || m_pendingBytes >= m_limits.bytes) {
        Commit();
    }
}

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
    if (m_pending.empty() && !m_directoriesChanged) {
        return;
    }
    try {
        Flush(m_pending.size());
    } catch (...) {
        DiscardPending();
        throw;
    }
    MoveIntoNew move{};
    std::size_t openMailDir = SIZE_MAX;
    UniqueFd tmpFd;
    UniqueFd newFd;
    for (const Pending& message : m_pending) {
        const std::string& mailDir = m_mailDirs[message.mailDir];
        if (message.mailDir != openMailDir) {
            openMailDir = message.mailDir;
            tmpFd = OpenDirectory(mailDir + "/tmp");
            newFd = tmpFd.Valid() ? OpenDirectory(mailDir + "/new") : UniqueFd();
        }
        // The name is unique, so the rename cannot replace another message.
        if (!newFd.Valid() || ::renameat(tmpFd.Get(), message.name.c_str(), newFd.Get(), message.name.c_str()) != 0) {
            if (move.failures++ == 0) {
                move.error = errno;
                move.failedPath = mailDir + "/new/" + message.name;
            }
            ::unlinkat(tmpFd.Get(), message.name.c_str(), 0);
        }
    }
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

void DeliveryBatch::ForgetPending() noexcept
{
    m_pending.clear();
    m_pendingBytes = 0;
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

}  // namespace vellumir::store
