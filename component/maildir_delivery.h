// Delivery of messages into Maildir folders, made durable in batches.
//
// Each message is written whole under a unique name created exclusively in its folder's tmp/,
// closed (with close() checked) and given its file time. It stays in tmp/, where readers never
// look, until its batch is committed: one flush of the store's file system makes the data of
// every message in the batch durable, then every message is renamed into new/, and a second
// flush makes the renames (and any directories made since the last commit) durable. A message
// therefore appears in new/ only once its data is on disk: a crash can lose the messages of the
// batch under way, which stay invisible in tmp/, but never leaves a partial or empty message
// where a reader sees it. One commit costs two flushes, however many messages it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/unique_fd.h"

namespace vellumir::store {

struct BatchLimits {
    std::size_t messages;
    std::uint64_t bytes;
};

inline constexpr BatchLimits kDefaultBatchLimits{10000, 256u << 20};

class DeliveryBatch {
public:
    // storeRoot is the directory whose file system the commits flush; it must exist.
    explicit DeliveryBatch(std::string storeRoot, BatchLimits limits = kDefaultBatchLimits);
    DeliveryBatch(const DeliveryBatch&) = delete;
    DeliveryBatch& operator=(const DeliveryBatch&) = delete;
    // Removes the messages of an uncommitted batch from tmp/: they were never delivered.
    ~DeliveryBatch();

    // Writes message into mailDir/tmp/ and adds it to the batch, with mtime as its file time
    // (seconds since the epoch; nullopt keeps the time of writing). Throws StoreError, leaving
    // no file behind, when the message cannot be written. Commits when the batch is full.
    void Deliver(const std::string& mailDir, std::string_view message, std::optional<std::int64_t> mtime);

    // Directories have been made: the next commit flushes even without messages.
    void MarkDirectoriesChanged() { m_directoriesChanged = true; }

    // Makes every message of the batch durable and visible in new/, and every directory made
    // since the last commit durable. Throws StoreError when a flush or a rename fails; messages
    // that could not be made durable are removed from tmp/ and the text says how many.
    void Commit();

    std::size_t PendingMessages() const { return m_pending.size(); }

private:
    struct Pending {
        std::size_t mailDir;  // index into m_mailDirs
        std::string name;     // the same in tmp/ and new/
    };
    struct MoveIntoNew {
        std::size_t failures;
        int error;  // of the first failure
        std::string failedPath;
    };

    std::string UniqueName();
    // The tmp/ directory of mailDir, opened once for the messages delivered there in a row.
    int TmpDirectory(const std::string& mailDir);
    UniqueFd CreateExclusive(int tmpFd, const std::string& mailDir, std::string& name);
    void Flush(std::size_t messagesAtStake);
    void ForgetPending() noexcept;
    void DiscardPending() noexcept;

    std::string m_storeRoot;
    BatchLimits m_limits;
    UniqueFd m_rootFd;
    std::string m_host;
    std::string m_pid;  // asked once: the batch lives in the process that made it
    // The Maildirs of this batch's messages, in delivery order; the last is the one m_tmpFd opens.
    std::vector<std::string> m_mailDirs;
    UniqueFd m_tmpFd;
    std::vector<Pending> m_pending;
    std::uint64_t m_pendingBytes = 0;
    std::uint64_t m_sequence = 0;
    bool m_directoriesChanged = false;
};

}  // namespace vellumir::store
