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

void WriteAll(int fd, std::string_view data, const std::string& path)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowSystemError("Cannot write message", path, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

void SetFileTime(int fd, std::int64_t seconds, const std::string& path)
{
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (::futimens(fd, times) != 0) {
        ThrowSystemError("Cannot set the time of message", path, errno);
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

UniqueFd DeliveryBatch::CreateExclusive(const std::string& mailDir, std::string& name)
{
    // The name is unique to this process and moment; O_EXCL guards against anyone else.
    constexpr int kAttempts = 100;
    for (int attempt = 0;; ++attempt) {
        name = UniqueName();
        const std::string path = mailDir + "/tmp/" + name;
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.Valid()) {
            return fd;
        }
        if (errno != EEXIST || attempt + 1 == kAttempts) {
            ThrowSystemError("Cannot create message", path, errno);
        }
    }
}

void DeliveryBatch::Deliver(const std::string& mailDir, std::string_view message, std::optional<std::int64_t> mtime)
{
    std::string name;
    UniqueFd fd = CreateExclusive(mailDir, name);
    const std::string tmpPath = mailDir + "/tmp/" + name;
    try {
        WriteAll(fd.Get(), message, tmpPath);
        if (mtime) {
            SetFileTime(fd.Get(), *mtime, tmpPath);
        }
        // Quota exceeded and delayed write errors of network file systems show up here.
        if (const int error = fd.Close(); error != 0) {
            ThrowSystemError("Cannot write message", tmpPath, error);
        }
    } catch (...) {
        ::unlink(tmpPath.c_str());
        throw;
    }
    m_pending.push_back({tmpPath, mailDir + "/new/" + name});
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
    int renameError = 0;
    std::string failedPath;
    std::size_t failures = 0;
    for (const Pending& message : m_pending) {
        // The name is unique, so rename() cannot replace another message.
        if (::rename(message.tmpPath.c_str(), message.newPath.c_str()) != 0) {
            if (failures++ == 0) {
                renameError = errno;
                failedPath = message.newPath;
            }
            ::unlink(message.tmpPath.c_str());
        }
    }
    const std::size_t delivered = m_pending.size() - failures;
    m_pending.clear();
    m_pendingBytes = 0;
    Flush(delivered);
    m_directoriesChanged = false;
    if (failures != 0) {
        throw StoreError(ResultFromErrno(renameError), "Cannot deliver message " + failedPath + ": " +
                                                           ErrnoText(renameError) + " (" + Messages(failures) +
                                                           " of this batch not stored)");
    }
}

void DeliveryBatch::DiscardPending() noexcept
{
    for (const Pending& message : m_pending) {
        ::unlink(message.tmpPath.c_str());
    }
    m_pending.clear();
    m_pendingBytes = 0;
}

}  // namespace vellumir::store
