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
// bytes, every line end counted as CRLF, since servers change line ends: LineEnds::AsCrlf) is not
// appended unless the settings keep duplicates. A mailbox's messages are read at its first
// delivery: their sizes and header sections rule most out, and only a message that could be equal
// is fetched whole, once, which gives its digest (known_messages.h). Messages of this run count
// from their delivery on, known by their digest; their bytes are kept until the server gives their
// UID.
//
// A connection lost during any command is made again, with a growing wait between a bounded number
// of attempts, and the command is run again (a CREATE then answered "already exists" made the
// mailbox). The messages whose results were lost are looked for among the messages that arrived in
// their mailboxes since the batch started (from the UIDNEXT noted before it, or one past the last
// UID where the server tells none), one found message for one sent, and only those not found are
// sent again: with duplicates kept too, which then only means that messages held before the run are
// no reason to skip one. A mailbox whose UIDVALIDITY changed is searched whole, or, with duplicates
// kept, the run fails. A server may still store a lost connection's command after the new
// session looked (its old session busy writing it): where it offers UIDPLUS, Commit looks once more
// among the messages that arrived since, a moment after the last loss (as does the first batch
// sent after that moment), and takes out the copies it sent again of those that turned up
// meanwhile, by their APPENDUID (UID EXPUNGE), and no other message. Without UIDPLUS such a late
// copy stays. Without APPENDUID the UIDs of a batch are read back after it, so
// that no message's bytes are held beyond its batch. Mailboxes are read through a read-only session (EXAMINE), which is
// left before messages are appended to that mailbox: some servers refuse them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/compared_bytes.h"
#include "component/imap/imap_connection.h"
#include "component/imap/known_messages.h"
#include "component/imap/password_command.h"
#include "component/message_bytes.h"
#include "component/password.h"
#include "component/prepared_message.h"
#include "component/store_place.h"
#include "component/store_settings.h"
#include "platform/windef.h"

namespace vellumir::component {

// The account that the server address of the settings names, as its user would type it:
// "user@host" or "user@host:port". Throws StoreError for an address that is no address.
std::string ServerAccount(const StoreSettings& settings);

class ImapStore final : public StorePlace {
public:
    static constexpr LONG kRootId = 0;

    // password: handed over by the program, used when the settings name no password file or command. limits
    // bound both one batch of buffered messages and what is in flight of it. commandDescriptors: for the
    // password command, the stop that ends it (StoreError with STORE_E_STOPPED) and its standard error.
    ImapStore(StoreSettings settings, std::optional<Password> password, imap::AppendLimits limits = {},
              CommandDescriptors commandDescriptors = {});
    // Sends what is still buffered; a failure there can reach nobody else, so it is written to
    // standard error.
    ~ImapStore() override;

    // Parses the server address, runs the password command or reads the password file (or takes the
    // password handed over),
    // connects, logs in and lists the mailboxes. Throws StoreError naming the setting to change or the server's reason.
    // Once it has succeeded it does nothing.
    void Open() override;

    std::optional<FolderInfo> FindFolder(LONG id) const override;

    // The sub-mailboxes of a folder as listed when the store opened or created since, sorted by
    // name, without those the server keeps by itself (see RedirectOf); for the root the Inbox comes first.
    std::vector<LONG> Children(LONG id) override;

    // CREATE and SUBSCRIBE; an existing mailbox is found, and a name that RedirectOf redirects gives
    // the folder it names. nullopt for a name that holds the server's hierarchy delimiter; FolderRefused with the
    // server's text for one that it refuses.
    std::optional<CreatedFolder> CreateFolder(LONG parentId, std::u16string_view name) override;

    // A folder that would land in a mailbox the server marks \All, \Junk or \Trash goes to
    // "Imported <name>" beside it: the server empties those by itself, or fills them with every
    // message of the account. The Inbox never does.
    std::optional<FolderRedirect> RedirectOf(LONG parentId, std::u16string_view name) const override;

    // The mailbox the server marks \Sent, else the sent-items= name under the root, created on
    // first need. With folder-prefix= always the latter.
    CreatedFolder SentItemsFolder() override;

    // Buffers the message with its flags, keywords and received date, and appends the buffer
    // once it holds a batch. Throws StoreError when the server refused a message of that batch
    // for a reason that ends the run (see TakeRefused); the others are kept for TakeRefused. A message
    // that holds a NUL byte is refused alone, with STORE_E_MESSAGE_REFUSED, and nothing is sent.
    Delivery Deliver(LONG folderId, PreparedMessage message, LONG messageId) override;
    // The same for bytes not prepared yet, as a caller below the session has them.
    Delivery Deliver(LONG folderId, OwnedMessage message, LONG messageId);

    // Servers change line ends: every one counts as CRLF.
    LineEnds ComparedLineEnds() const override { return LineEnds::AsCrlf; }

    // Appends what is buffered and waits for every result; then takes out the late copies of
    // messages sent again after a lost connection (see above).
    void Commit() override;

    std::vector<MessageTag> TakeStored() override;

    // The messages the server refused for a reason of their own (a NO without [OVERQUOTA],
    // [LIMIT], [NOPERM] or [READ-ONLY], fewer than kRefusalsInRow in a row in one mailbox), with its
    // text. The other refusals end the batch's Deliver or Commit with StoreError.
    std::vector<RefusedMessage> TakeRefused() override { return std::exchange(m_refused, {}); }
    // The oldest message still buffered: a batch sent has its results.
    std::optional<LONG> OldestUnsettled() const override;

    // So many refusals in a row in one mailbox are the mailbox's or the account's, not the messages'.
    static constexpr std::uint32_t kRefusalsInRow = 10;

    // Per mailbox, how many flags and keywords of delivered messages were left out: not kept by
    // the mailbox (PERMANENTFLAGS), or no IMAP keyword. Their messages are stored all the same.
    const std::map<LONG, std::uint64_t>& KeywordsLeftOut() const override { return m_keywordsLeftOut; }

private:
    struct Mailbox {
        LONG id;
        LONG parentId;
        std::u16string name;  // empty for the root
        std::string path;     // the full mailbox name in UTF-8; for the root without prefix empty
        bool exists = true;   // false for a folder-prefix root not yet made
    };
    struct Buffered {
        // Shared with the mailbox's known messages, which compare with it until it has a UID.
        std::shared_ptr<const PreparedMessage> message;
        imap::AppendMessage append;  // bytes point into the buffered message
        MessageTag tag;
        std::optional<std::size_t> known;  // its entry in the mailbox's known messages
    };
    struct UidState {
        std::uint32_t validity = 0;
        // Every message this store appends to the mailbox from now on gets a UID from here on;
        // nullopt once the UIDVALIDITY changed, until it is noted again between batches.
        std::optional<std::uint32_t> next;
    };

    // A message sent again after a lost connection, whose first sending the old session may
    // still store.
    struct SentAgain {
        std::shared_ptr<const PreparedMessage> message;
        std::uint32_t uid = 0;             // of the copy sent again, from APPENDUID
        std::optional<std::size_t> known;  // its entry in the mailbox's known messages
    };
    // Per mailbox, what Commit looks at once more.
    struct LateCopies {
        std::uint32_t validity = 0;
        std::uint32_t since = 0;      // the UIDNEXT noted before the first batch whose results were lost
        std::set<std::uint32_t> own;  // the UIDs this run's messages got from then on
        std::vector<SentAgain> sentAgain;
        std::chrono::steady_clock::time_point lost;  // the last loss after which one was sent again
    };

    struct ServerLogin {
        imap::ServerSettings server;
        Password password;
    };

    void Connect();
    // The server and password the settings name; sets m_user and m_server.
    ServerLogin ReadLogin();
    // The password command's password, else the password file's, else the one handed over; throws
    // StoreError naming password-file= and password-command= when there is none.
    Password ReadPassword(const std::string& user) const;
    // Connects and logs in as auth= asks. Throws the client's ConnectionError as it is, StoreError for
    // a refused login or a server that offers no way to log in that auth= allows.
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
    // CREATE and SUBSCRIBE, with select also a SELECT, in one round trip: created is false when the
    // mailbox was there already; CreateRefused with the server's text when the server refuses it.
    imap::CreatedMailbox CreateMailbox(const std::string& path, bool select = false);
    // Notes what opening the mailbox just told, as ExamineMailbox does; a new mailbox opened empty
    // needs no reading for the duplicate check.
    void NoteCreated(LONG mailboxId, const imap::CreatedMailbox& created);
    // The mailbox that receives messages delivered to folder.
    LONG DeliveryTarget(LONG folderId);
    // Runs call(repeated) on the connection. When the connection is lost, connects again and runs it
    // again with repeated true, up to a bound of losses in a row; then throws StoreError naming the
    // server, doing and the reason. progress, when given, counts what the calls got done: a loss
    // after it grew starts the row again. Other failures become StoreError as OnServer makes them.
    template <typename Call>
    auto Retrying(const std::string& doing, Call&& call, const std::function<std::size_t()>& progress = {})
        -> decltype(call(false));
    // Sends the buffer as one batch. Memory that runs out on the way fails the store, not one
    // message: the batch's messages are lost with it.
    void SendBuffered();
    void SendBatch(const std::vector<Buffered>& batch);
    // Notes a refusal of the message: one refused for itself is kept for TakeRefused, any other
    // is given as the text the batch fails with.
    std::optional<std::string> GradeRefusal(const Buffered& message, const imap::AppendResult& result);
    // Notes the UIDNEXT of each mailbox of batch that has none noted, before the batch is sent.
    void NoteUidNext(const std::vector<Buffered>& batch);
    // Appends the batch and gives each message's result. When the connection is lost it connects
    // again and sends what was not confirmed, unless the mailbox now holds it; the losses count
    // towards the bound only while no message is stored. When it fails, the messages stored before
    // are told as stored all the same.
    // sentAgain marks the messages sent again after a loss, not found among those that arrived.
    std::vector<imap::AppendResult> AppendBatch(const std::vector<Buffered>& batch, std::vector<bool>& sentAgain);
    // Notes the messages of the batch sent again after a loss, and the UIDs of its messages in each
    // mailbox that has any such message: since is each mailbox's UIDNEXT noted before the batch.
    void NoteSentAgain(const std::vector<Buffered>& batch, const std::vector<imap::AppendResult>& results,
                       const std::vector<bool>& sentAgain, const std::map<LONG, std::uint32_t>& since);
    // Takes out the copies sent again of messages that a lost session stored after all, in each
    // mailbox once kLateStoreWait has passed since its last loss: waiting for that, or leaving the
    // mailboxes not due yet for later.
    void TakeOutLateCopies(bool waiting);
    void TakeOutLateCopiesIn(LONG mailboxId, const LateCopies& late);
    // Leaves the mailbox the connection has open read-only when batch holds messages for it: some
    // servers refuse an APPEND into it, and the connection refuses to send one.
    void LeaveReadOnly(const std::vector<Buffered>& batch);
    // Gives the result "stored" to each unconfirmed message that its mailbox now holds among the
    // messages that arrived since the batch was started (with any UID once UIDVALIDITY changed).
    void FindArrived(const std::vector<Buffered>& batch, std::vector<std::optional<imap::AppendResult>>& results);
    void FindArrivedIn(LONG mailboxId, const std::vector<Buffered>& batch, const std::vector<std::size_t>& unsent,
                       std::vector<std::optional<imap::AppendResult>>& results);
    // After a batch: the UIDs the server gave no APPENDUID for are read from the messages that
    // arrived since the batch started, so that no message's bytes stay held; notes the next UIDNEXT.
    void LearnUids(const std::vector<Buffered>& batch, const std::vector<imap::AppendResult>& results);
    // Gives the messages sent (indices into batch) the UIDs of fetched messages of a length they may
    // have and of their header section; fetched messages left over are another client's and are
    // known as well.
    void NumberSent(LONG mailboxId, const std::vector<Buffered>& batch, std::vector<std::size_t> sent,
                    std::vector<KnownMessage> fetched, const std::set<std::uint32_t>& numbered);
    std::vector<KnownMessage> ReadServerMessages(LONG mailboxId);
    static std::vector<KnownMessage> KnownFrom(const std::vector<imap::FetchedHeader>& messages);
    // The messages of the mailbox, read from the server on first need and again after a renumbering.
    KnownMessages& KnownOf(LONG mailboxId);
    // EXAMINE, or SELECT the first time, since only a read-write session is told which flags the
    // mailbox keeps; a UIDVALIDITY other than the one noted voids what is known of the mailbox by UID.
    // The first time it also notes the UID from which this store's messages are numbered, learnt
    // when the server did not tell it (given back as the status's uidNext).
    imap::MailboxStatus ExamineMailbox(LONG mailboxId);
    // What ExamineMailbox notes of the mailbox just opened: selecting when by SELECT.
    imap::MailboxStatus NoteOpened(LONG mailboxId, imap::MailboxStatus status, bool selecting);
    // Whether the mailbox's next opening is its first, the SELECT, rather than an EXAMINE. An
    // opening closes the mailbox open before, also when it fails.
    bool StartOpening(LONG mailboxId);
    // The flags of a message that the mailbox keeps, in their order; the others are left out (and
    // counted), so that the server stores the message without them rather than refusing it.
    std::vector<std::string> KeptFlags(LONG mailboxId, std::vector<std::string> flags);
    // Counts flags and keywords that a message for the mailbox goes without.
    void CountLeftOut(LONG mailboxId, std::uint64_t flags);
    // EXAMINE until two in a row, a moment apart, agree on the mailbox's UIDNEXT and size.
    imap::MailboxStatus ExamineSettled(LONG mailboxId);
    void ForgetUids(LONG mailboxId);
    // Whether the mailbox holds these compared bytes (in LineEnds::AsCrlf), whose digest is given.
    bool MailboxHolds(LONG mailboxId, const ComparedBytes& message, std::uint64_t digest);
    // The index of the one of known with these compared bytes, if any. A candidate fetched to be
    // compared is given its digest.
    std::optional<std::size_t> FindEqual(LONG mailboxId, KnownMessages& known, const ComparedBytes& message,
                                         std::uint64_t digest);
    // The bytes of a message of the mailbox as the server serves them, or nullopt when it has none.
    std::optional<std::string> FetchKnown(LONG mailboxId, std::uint32_t uid);

    StoreSettings m_settings;
    std::optional<Password> m_handedPassword;
    imap::AppendLimits m_limits;
    CommandDescriptors m_commandDescriptors;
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
    // Mailboxes marked with one of the server's own uses, by full name, with that use ("\\Junk").
    std::map<std::string, std::string> m_serverKept;
    std::optional<LONG> m_inboxId;
    std::optional<LONG> m_sentId;
    std::vector<Buffered> m_buffer;
    std::size_t m_bufferedBytes = 0;
    std::vector<MessageTag> m_stored;
    std::vector<RefusedMessage> m_refused;
    std::map<LONG, std::uint32_t> m_refusedInRow;  // by mailbox ID: refusals since its last message stored
    std::map<LONG, KnownMessages> m_known;         // by mailbox ID
    std::optional<LONG> m_examined;                // the mailbox that FETCH reads, while unchanged
    std::map<LONG, UidState> m_uids;               // by mailbox ID, from its first EXAMINE
    // By mailbox ID, from its first SELECT; nullopt where the server told none.
    std::map<LONG, std::optional<imap::PermanentFlags>> m_permanentFlags;
    std::set<LONG> m_reread;                  // mailboxes whose known messages lost their UIDs
    std::size_t m_uidChanges = 0;             // how many times a UIDVALIDITY changed
    std::map<LONG, LateCopies> m_lateCopies;  // by mailbox ID
    std::optional<std::chrono::steady_clock::time_point> m_lastLoss;
    // By mailbox ID, of those that left out any.
    std::map<LONG, std::uint64_t> m_keywordsLeftOut;
};

}  // namespace vellumir::component
