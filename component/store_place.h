// The place where the store keeps its folders and messages, as the rest of the component sees it.
//
// Everything the store does the same way wherever it keeps messages (settings, message state,
// received dates, duplicates, events, error information) is written once, above this interface;
// each place (a Maildir tree on disk, the mailboxes of an IMAP server) implements only what
// differs. Which place the settings name, and what can be told of it before it is opened, only
// store_place_factory.h knows. Folder 0 is the root, under which the top-level folders live; a
// place gives every other folder an ID of its own that lasts as long as the place object. Every
// call may throw StoreError.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/compared_bytes.h"
#include "component/message_bytes.h"
#include "component/prepared_message.h"
#include "platform/windef.h"

namespace vellumir::component {

struct FolderInfo {
    LONG id;
    LONG parentId;
    std::u16string name;  // empty for the root
};

struct Delivery {
    LONG folderId;  // the folder that holds the message: the Inbox for the root
    bool stored;    // false when the folder held the message already, and nothing was written
};

// A message refused for a reason of its own after Deliver returned for it: nothing of it is stored.
struct RefusedMessage {
    LONG messageId;      // as given to Deliver
    std::string reason;  // UTF-8, worded to follow "Cannot store message <name>: "
};

struct CreatedFolder {
    LONG id;
    bool isNew;  // false when the name named a folder that was there already
};

// Where a folder of the import goes when not to a folder of its own name.
struct FolderRedirect {
    std::u16string folder;  // the name of the folder it goes to, beside the one it would have gone to
    std::string reason;     // UTF-8, worded to follow "Folder <name> goes to <folder>: "
};

class StorePlace {
public:
    StorePlace() = default;
    StorePlace(const StorePlace&) = delete;
    StorePlace& operator=(const StorePlace&) = delete;
    virtual ~StorePlace() = default;

    // Checks the settings and the place, writing nothing; throws StoreError when either cannot
    // be used (the text names the setting to change). Once it has succeeded it does nothing.
    virtual void Open() = 0;

    // The folder with this ID, or nullopt when the place has none.
    virtual std::optional<FolderInfo> FindFolder(LONG id) const = 0;

    // The sub-folders of a folder, read from the place now and sorted by name; for the root the
    // Inbox comes first.
    virtual std::vector<LONG> Children(LONG id) = 0;

    // Creates the sub-folder name of parentId, or finds it when it is there already. nullopt
    // when the place refuses the name; FolderRefused where it can tell why.
    virtual std::optional<CreatedFolder> CreateFolder(LONG parentId, std::u16string_view name) = 0;

    // Where CreateFolder puts a sub-folder called name of parentId when not in a folder of that
    // name: a place may keep folders of its own that no import is to fill.
    virtual std::optional<FolderRedirect> RedirectOf(LONG /*parentId*/, std::u16string_view /*name*/) const
    {
        return std::nullopt;
    }

    // The Sent Items folder named by the settings, created on first need.
    virtual CreatedFolder SentItemsFolder() = 0;

    // How the place takes line ends when it compares messages: the way a PreparedMessage for it
    // is made.
    virtual LineEnds ComparedLineEnds() const = 0;

    // Hands message (prepared with ComparedLineEnds()) over for the folder (the Inbox for the
    // root), byte for byte; one that the folder holds already is not stored again unless the
    // settings keep duplicates. messageId comes back from TakeStored once the message is stored.
    virtual Delivery Deliver(LONG folderId, PreparedMessage message, LONG messageId) = 0;

    // Makes every message delivered so far, and every folder made, durable.
    virtual void Commit() = 0;

    // The messages made visible since the last call, as the receiving folder's ID and the
    // message ID given to Deliver; also after a commit that failed for others.
    virtual std::vector<MessageTag> TakeStored() = 0;

    // The messages refused alone since the last call, oldest first. A place that refuses a
    // message only in Deliver (with STORE_E_MESSAGE_REFUSED) never gives any.
    virtual std::vector<RefusedMessage> TakeRefused() = 0;

    // The message ID of the oldest message handed to Deliver that may still be refused; nullopt
    // when every one was stored, found already there, or refused.
    virtual std::optional<LONG> OldestUnsettled() const = 0;

    // For each folder that has stored messages without some of the flags or keywords they
    // carried (the folder cannot keep them, or a tag is no keyword), by its ID: how many were
    // left out, counted per message from the place's making on. Folders that lost none are not
    // in it. Asks nothing of the place's disk or server.
    virtual const std::map<LONG, std::uint64_t>& KeywordsLeftOut() const = 0;
};

}  // namespace vellumir::component
