// Delivery of messages into Maildir folders, made durable in batches.
//
// Each message is written whole under a unique name created exclusively in its folder's tmp/,
// closed (with close() checked) and given its file time. It stays in tmp/, where readers never
// look, until its batch is committed: one flush of the store's file system makes the data of
// every message in the batch durable, then every message is renamed into new/, and a second
// flush makes the renames (and any directories made since the last commit) durable. A message
// with a known state goes into cur/ instead, its flags in its name (unique:2,flags); one without
// goes into new/ as new mail. A message therefore appears in cur/ or new/ only once its data is
// on disk: a crash can lose the messages of the batch under way, which stay invisible in tmp/,
// but never leaves a partial or empty message where a reader sees it. Whatever else was written
// before a message was handed over (a folder's keyword table) is on disk before it is visible
// too. One commit costs two flushes, however many messages it holds.
//
// Messages are written on a thread of the batch's own while the caller prepares the next one. A
// message that cannot be written is therefore reported by the caller's next Deliver or Commit,
// with the path and the reason, and is left nowhere.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/message_bytes.h"
#include "component/unique_fd.h"
#include "component/maildir/write_behind.h"

namespace vellumir::component {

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
    // Waits for the messages being written, then removes the messages of an uncommitted batch
    // from tmp/: they were never delivered.
    ~DeliveryBatch();

    // Adds message to the batch: it is written into mailDir/tmp/ with mtime as its file time
    // (seconds since the epoch; nullopt keeps the time of writing). flags, the Maildir info
    // flags in ASCII order, file it into cur/ as seen by a mail program; nullopt files it into
    // new/. Gives the message's unique name (in tmp/, and before the ":2," info in cur/), which
    // ends with nameFields (",X=..." fields of the caller's). Throws StoreError when an earlier
    // message could not be written. Commits when the batch is full.
    std::string Deliver(const std::string& mailDir, OwnedMessage message, std::optional<std::int64_t> mtime,
                        std::optional<std::string> flags, MessageTag tag, std::string_view nameFields = {});

    // Waits until every message handed over is written into tmp/; throws StoreError when one
    // could not be.
    void FinishWrites();

    // Directories have been made: the next commit flushes even without messages.
    void MarkDirectoriesChanged() { m_directoriesChanged = true; }

    // Makes every message of the batch durable and visible in cur/ or new/, and every directory made
    // since the last commit durable. Throws StoreError when a message could not be written, or
    // when a flush or a rename fails; messages that could not be made durable are removed from
    // tmp/ and the text says how many.
    void Commit();

    // The tags of the messages that commits have moved into cur/ or new/ since the last call, in the
    // order they were delivered; also after a commit that failed for others of its messages.
    std::vector<MessageTag> TakeStored() { return std::exchange(m_stored, {}); }

private:
    struct WriteJob {
        std::string mailDir;
        std::string name;
        OwnedMessage message;
        std::optional<std::int64_t> mtime;
        std::optional<std::string> flags;
        MessageTag tag;
    };
    struct Pending {
        std::size_t mailDir;  // index into m_mailDirs
        std::string name;     // in tmp/, and in new/ or (with the flags) in cur/
        std::optional<std::string> flags;
        MessageTag tag;
    };
    struct MoveIntoPlace {
        std::size_t failures = 0;
        int error = 0;  // of the first failure
        std::string failedPath;
    };

    // On the writer thread.
    void Write(WriteJob& job) noexcept;
    int TmpDirectory(const std::string& mailDir);

    // On the caller's thread.
    std::string UniqueName();

    void ThrowWriteFailure();
    void Flush(std::size_t messagesAtStake);
    MoveIntoPlace MovePendingIntoPlace();
    void ForgetPending() noexcept;
    void DiscardPending() noexcept;

    std::string m_storeRoot;
    BatchLimits m_limits;
    UniqueFd m_rootFd;
    std::string m_host;
    std::string m_pid;  // asked once: the batch lives in the process that made it
    bool m_directoriesChanged = false;
    std::uint64_t m_sequence = 0;  // of the unique names
    std::size_t m_submitted = 0;   // messages of this batch handed to the writer
    std::uint64_t m_submittedBytes = 0;

    // The writer thread's, and the caller's once it has waited for the writer.
    std::vector<std::string> m_mailDirs;  // of the batch's messages, in order; the last is open
    UniqueFd m_tmpFd;                     // the tmp/ of m_mailDirs.back()
    std::vector<Pending> m_pending;

    // The caller's: commits run on its thread.
    std::vector<MessageTag> m_stored;

    // Written by the writer thread, read by the caller at any time.
    std::mutex m_failureMutex;
    std::exception_ptr m_writeFailure;  // the first message that could not be written
    std::size_t m_failedWrites = 0;

    WriteBehind<WriteJob> m_writer;  // last: it is stopped before anything it writes to goes
};

}  // namespace vellumir::component
