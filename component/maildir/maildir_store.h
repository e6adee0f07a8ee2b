// The store: a tree of Maildir folders that a stock mail server serves as it is.
//
// Layout, for the store root R (a setting, ~/Maildir by default):
//   R/folders/INBOX/.maildir/{cur,new,tmp}     the Inbox, which the server serves as INBOX
//   R/folders/<name>/.maildir/{cur,new,tmp}    a top-level folder
//   R/folders/<name>/<child>/.maildir/...      its sub-folders, to any depth
//   R/vellumir-store                           the mark by which the store knows R for its own
// Folder directories are named by the folder's name in UTF-8 (folder_names.h). The server's
// own files stay in R itself, beside folders/. Dovecot serves this layout, with every folder
// selectable, with the single line
//   mail_location = maildir:~/Maildir:LAYOUT=fs:UTF-8:FULLDIRNAME=.maildir:MAILBOXDIR=folders
// and lists no mailbox for the mark, which lies outside folders/.
//
// Folder IDs: 0 is the root, under which the top-level folders live; every other folder gets
// the next free ID when this store first meets it (listed or created), and keeps it for the
// life of the store object. The root has no mailbox of its own: messages delivered to it go to
// the Inbox.
//
// Open() reads and checks, and writes nothing: the root, its mark, folders/ and the Inbox are made
// when the first folder or message is written, so a run that writes nothing leaves no store.
// The root is taken for the store when it is missing, empty or marked, or when it holds only
// what a store without the mark (one of an older version) holds: folders/ whose every entry is
// a folder (it has .maildir/), and the server's files beside it; that one is marked at the first
// write. Any other root (a user's directory, another program's Maildir) is refused and left
// untouched.
//
// One import per store: from Open (or, for a root that is missing, from the moment the first
// write makes it) to its destruction, after the last commit, the store holds the lock of its
// root (store_lock.h). Another store object on the same root, in this process or another, is
// refused before it writes anything, and the root is inspected again under the lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/maildir/duplicate_index.h"
#include "component/maildir/maildir_delivery.h"
#include "component/maildir/maildir_keywords.h"
#include "component/maildir/store_lock.h"
#include "component/message_state.h"
#include "component/store_place.h"
#include "component/store_settings.h"
#include "platform/windef.h"

namespace vellumir::component {

struct FolderRecord {
    LONG id;
    LONG parentId;
    std::u16string name;    // empty for the root
    std::string directory;  // absolute; for the root R/folders
    bool isRoot = false;
    bool mailDirReady = false;  // cur/, new/ and tmp/ are known to exist
    bool madeEmpty = false;     // made by this store object: its messages are the ones it delivered
};

class MaildirStore final : public StorePlace {
public:
    static constexpr LONG kRootId = 0;
    static constexpr LONG kInboxId = 1;

    explicit MaildirStore(StoreSettings settings, BatchLimits limits = kDefaultBatchLimits);
    // Commits what is still pending; a failure there can reach nobody else, so it is written
    // to standard error.
    ~MaildirStore() override;

    // Checks the settings and the store root, writing nothing, and locks the root when it is
    // there; throws StoreError when either cannot be used (the text names the setting to
    // change), or "The store <root> is in use by another import". Once it has succeeded it does
    // nothing.
    void Open() override;

    const StoreSettings& Settings() const { return m_settings; }

    // The folder with this ID, or null.
    const FolderRecord* Folder(LONG id) const;
    std::optional<FolderInfo> FindFolder(LONG id) const override;

    // The sub-folders of a folder, read from disk now and sorted by name; for the root the
    // Inbox comes first. Throws StoreError when the directory cannot be read.
    std::vector<LONG> Children(LONG id) override;

    // Creates the sub-folder name of parentId, with cur/, new/ and tmp/, or finds it when it is
    // there already. nullopt when the store refuses the name. Throws StoreError when the disk
    // refuses, leaving nothing half made.
    std::optional<CreatedFolder> CreateFolder(LONG parentId, std::u16string_view name) override;

    // The Sent Items folder named by the settings (checked by Open), created on first need.
    CreatedFolder SentItemsFolder() override;

    // Delivers message, byte for byte, into the folder (the Inbox for the root); its file
    // time is its received date (date_header.h), the time of delivery when it has none. A
    // message whose headers say what a mail program made of it (message_state.h) goes into cur/
    // with its flags, its keywords given letters through the folder's dovecot-keywords
    // (maildir_keywords.h); any other into new/. A message that the folder already holds, stored
    // earlier or delivered earlier in this run (duplicate_index.h), is not stored again unless the
    // settings keep duplicates. The message is written while the caller goes on: this throws
    // StoreError when the folder cannot take messages or an earlier message could not be
    // written, and Commit reports the last ones. messageId comes back from TakeStored once the
    // message is stored.
    Delivery Deliver(LONG folderId, PreparedMessage message, LONG messageId = 0) override;
    // The same for bytes not prepared yet, as a caller below the session has them.
    Delivery Deliver(LONG folderId, std::string_view message, LONG messageId = 0);

    // The folder keeps the bytes as they were handed over, and compares them so.
    LineEnds ComparedLineEnds() const override { return LineEnds::AsTheyAre; }

    // Waits until every message delivered so far is written (not yet committed); throws
    // StoreError when one could not be.
    void FinishWrites();

    // Makes every message delivered so far, and every folder made, durable.
    void Commit() override;

    // The messages that commits (Commit's, and those of Deliver when a batch is full) have made
    // visible since the last call, as the receiving folder's ID and the message ID given to
    // Deliver; also after a commit that failed for others.
    std::vector<MessageTag> TakeStored() override;

    // A message is refused only in Deliver: its failures later are the store's.
    std::vector<RefusedMessage> TakeRefused() override { return {}; }
    std::optional<LONG> OldestUnsettled() const override { return std::nullopt; }

    // Per folder, how many keywords of delivered messages were left out: beyond the folder's 26,
    // or no IMAP keyword. Their messages are stored all the same.
    const std::map<LONG, std::uint64_t>& KeywordsLeftOut() const override { return m_keywordsLeftOut; }

private:
    // What Open found at the store root.
    enum class RootState { Missing, Empty, Marked, Unmarked };

    void CheckSettings() const;
    RootState InspectRoot() const;
    void OpenRoot();
    // Locks a root made just now, before anything is written into it, and inspects it again.
    void LockMadeRoot();
    // Makes the root, its mark, folders/ and the Inbox, once, before the first write.
    void EnsureLayout();
    LONG IdFor(LONG parentId, const std::string& directory, std::u16string name, bool mailDirReady);
    FolderRecord& Record(LONG id);
    void EnsureMailDir(FolderRecord& folder);
    // The index of the folder's messages, made at its first need.
    DuplicateIndex& DuplicatesOf(const FolderRecord& folder, const std::string& mailDir);
    // The Maildir info flags of a message in folder (system letters, then keyword letters),
    // nullopt for one without state; counts the keywords left out for the folder.
    std::optional<std::string> MaildirFlags(const FolderRecord& folder, const std::string& mailDir,
                                            const MessageState& state);

    StoreSettings m_settings;
    BatchLimits m_limits;
    bool m_open = false;
    RootState m_rootState = RootState::Missing;
    bool m_layoutReady = false;
    StoreLock m_lock;                              // outlives the batch and its last commit
    std::unique_ptr<DeliveryBatch> m_batch;        // made with the layout
    std::vector<FolderRecord> m_folders;           // indexed by ID
    std::map<std::string, LONG> m_idsByDirectory;  // absolute directory -> ID
    std::map<LONG, MaildirKeywords> m_keywords;    // of the folders that got messages with keywords
    std::map<LONG, DuplicateIndex> m_duplicates;   // of the folders that got messages
    // Of the folders that left out any.
    std::map<LONG, std::uint64_t> m_keywordsLeftOut;
};

}  // namespace vellumir::component
