// The store on a mail server: folders are the mailboxes of the account's personal namespace, and
// messages are appended to them over one IMAP connection.
//
// Folder IDs: 0 is the root; every mailbox gets the next free ID when this store first meets it
// (listed or created), and keeps it for the life of the store object. The root's children are the
// top-level mailboxes under the personal namespace's prefix ("INBOX." on some servers), INBOX first
// under the name "Inbox"; messages delivered to the root go to INBOX. With folder-prefix= the root
// is the mailbox of that name instead, every top-level folder lives under it, its own "Inbox" takes
// the root's messages, and the account's INBOX and Sent mailbox are left alone; both are made on
// first need.
//
// Messages are kept in memory and appended in batches, many in flight at once; a message counts as
// stored once the server has confirmed it. A message that its mailbox holds already (by compared
// bytes, in the form the server serves: CRLF line ends) is not appended unless the settings keep
// duplicates. A mailbox's messages are read at its first delivery (not when this store has just
// created it: it is empty): their sizes and header sections rule most out, and only a message that
// could be equal is fetched whole. Messages of this run count from their delivery on; their bytes
// are kept until the server gives their UID.
//
// A connection lost while sending is made again, with a growing wait between a bounded number of
// attempts. The messages whose results were lost are looked for among the messages that arrived in
// their mailboxes meanwhile, and only those not found are sent again; with duplicates kept nothing
// tells them apart, so they are all sent again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "component/imap/imap_connection.h"
#include "component/imap/password_file.h"
#include "component/message_bytes.h"
#include "component/store_place.h"
#include "component/store_settings.h"
#include "platform/windef.h"

namespace vellumir::component {

class ImapStore final : public StorePlace {
public:
    static constexpr LONG kRootId = 0;

    // limits bound both one batch of buffered messages and what is in flight of it.
    explicit ImapStore(StoreSettings settings, imap::AppendLimits limits = {});
    // Sends what is still buffered; a failure there can reach nobody else, so it is written to
    // standard error.
    ~ImapStore() override;

    // Parses the server address, reads the password file, connects, logs in and lists the
    // mailboxes. Throws StoreError naming the setting to change or the server's reason. Once it
    // has succeeded it does nothing.
    void Open() override;

    std::optional<FolderInfo> FindFolder(LONG id) const override;

    // The sub-mailboxes of a folder as listed when the store opened or created since, sorted by
    // name; for the root the Inbox comes first.
    std::vector<LONG> Children(LONG id) override;

    // CREATE and SUBSCRIBE; an existing mailbox is found. nullopt for a name that holds the
    // server's hierarchy delimiter or that the server refuses.
    std::optional<CreatedFolder> CreateFolder(LONG parentId, std::u16string_view name) override;

    // The mailbox the server marks \Sent, else the sent-items= name under the root, created on
    // first need. With folder-prefix= always the latter.
    CreatedFolder SentItemsFolder() override;

    // Buffers the message with its flags, keywords and received date, and appends the buffer
    // once it holds a batch. Throws StoreError when a message of that batch was refused.
    Delivery Deliver(LONG folderId, OwnedMessage message, LONG messageId) override;

    // Appends what is buffered and waits for every result.
    void Commit() override;

    std::vector<MessageTag> TakeStored() override;

private:
    struct Mailbox {
        LONG id;
        LONG parentId;
        std::u16string name;  // empty for the root
        std::string path;     // the full mailbox name in UTF-8; for the root without prefix empty
        bool exists = true;   // false for a folder-prefix root not yet made
    };
    struct Buffered {
        OwnedMessage bytes;
        imap::AppendMessage append;  // bytes point into the buffered message
        MessageTag tag;
        std::optional<std::size_t> known;  // its entry in the mailbox's known messages
    };
    // A message that a mailbox holds or is to hold, as far as telling duplicates apart needs.
    struct Known {
        std::uint64_t length = 0;  // of the compared bytes
        std::uint64_t hash = 0;    // of the compared bytes
        std::optional<std::uint32_t> uid;
        std::shared_ptr<const std::string> bytes;  // as served, while there is no UID to fetch it by
    };

    struct ServerLogin {
        imap::ServerSettings server;
        Password password;
    };

    void Connect();
    // The server and password the settings name; sets m_user and m_server.
    ServerLogin ReadLogin();
    // Connects and logs in. Throws the client's ConnectionError as it is, StoreError for a refused login.
    void LogIn(const ServerLogin& login);
    // The connection; throws StoreError once it was lost for good.
    imap::ImapConnection& Connection();
    // After a lost connection: connects again with a growing wait between attempts; throws StoreError
    // with reason (the last failure) when every attempt failed.
    void Reconnect(std::string reason);
    void ReadMailboxes();
    const Mailbox& FolderOf(LONG id) const;
    LONG IdFor(LONG parentId, const std::string& path, std::u16string name);
    // The mailbox name of a child of parent called name.
    std::string ChildPath(const Mailbox& parent, std::string_view name) const;
    // The name of path as a child of parent, or nullopt when it is none.
    std::optional<std::string_view> ChildName(const Mailbox& parent, std::string_view path) const;
    // The ID of a listed mailbox, with the IDs of its parents.
    LONG IdForListed(const std::string& path);
    // Makes the folder-prefix mailbox or its Inbox on first need, parent first.
    void EnsureExists(Mailbox& mailbox);
    // CREATE and SUBSCRIBE: true when made, false when it was there already, nullopt when the
    // server refuses the name.
    std::optional<bool> CreateMailbox(const std::string& path);
    // The mailbox that receives messages delivered to folder.
    LONG DeliveryTarget(LONG folderId);
    void SendBuffered();
    // Appends the batch and gives each message's result. When the connection is lost it connects
    // again and sends what was not confirmed, unless the mailbox now holds it.
    std::vector<imap::AppendResult> AppendBatch(const std::vector<Buffered>& batch);
    // Gives the result "stored" to each unsent message that its mailbox now holds among the messages
    // this store did not know of (those that arrived while results were lost).
    void FindArrived(const std::vector<Buffered>& batch, const std::vector<std::size_t>& unsent,
                     std::vector<std::optional<imap::AppendResult>>& results);
    // The messages of the mailbox on the server whose UIDs this store does not know.
    std::vector<Known> NewOnServer(LONG mailboxId);
    std::vector<Known> ReadServerMessages(LONG mailboxId);
    // Takes a mailbox this store has just created as holding no messages, without reading it.
    void KnowEmpty(LONG mailboxId);
    // The messages of the mailbox, read from the server on first need.
    std::vector<Known>& KnownOf(LONG mailboxId);
    // Whether one of known has the compared bytes of message (in the form the server serves).
    bool HoldsAlready(LONG mailboxId, const std::vector<Known>& known, std::string_view message);
    // The bytes of a message of the mailbox as the server serves them, or nullopt when it has none.
    std::optional<std::string> FetchKnown(LONG mailboxId, std::uint32_t uid);

    StoreSettings m_settings;
    imap::AppendLimits m_limits;
    std::string m_user;
    std::string m_server;  // host:port, for error texts
    std::unique_ptr<imap::ImapConnection> m_connection;
    bool m_open = false;
    std::string m_namespacePrefix;
    std::optional<char> m_delimiter;
    std::vector<Mailbox> m_folders;           // indexed by ID
    std::map<std::string, LONG> m_idsByPath;  // full mailbox name -> ID
    std::set<std::string> m_listed;           // every mailbox listed or made
    std::string m_inboxPath{"INBOX"};         // as the server lists it
    std::optional<std::string> m_sentPath;    // the mailbox marked \Sent
    std::optional<LONG> m_inboxId;
    std::optional<LONG> m_sentId;
    std::vector<Buffered> m_buffer;
    std::size_t m_bufferedBytes = 0;
    std::vector<MessageTag> m_stored;
    std::map<LONG, std::vector<Known>> m_known;  // by mailbox ID
    std::optional<LONG> m_examined;              // the mailbox that FETCH reads, while unchanged
};

}  // namespace vellumir::component
