// The messages of one Maildir folder, found again by their compared bytes (compared_bytes.h), so
// that a message already in the folder is not stored a second time.
//
// Candidates are found by the length of the compared bytes. The store writes that length into
// each message's file name as a field of its own (",C=<length>", before the ":2," info), so a
// folder's listing gives it without opening a file; a message without the field (one the server
// put there, or one of an older version of the store) is read once, when the index is made. A
// candidate is then read and compared byte for byte: a hash only rules candidates out.
//
// The index also holds the messages of this run that are still being written or wait for their
// commit: they are found in tmp/ until their batch moves them into cur/ or new/. A message that
// has since moved (the server moves new mail into cur/ and renames a file when its flags change)
// is found again by its unique name; one that is gone is forgotten.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "component/compared_bytes.h"

namespace vellumir::component {

// The field of a message file's name that holds the length of its compared bytes.
std::string LengthField(std::uint64_t length);

// The length that a message file's name holds, if it holds one.
std::optional<std::uint64_t> LengthInName(std::string_view fileName);

class DuplicateIndex {
public:
    // Lists mailDir's cur/ and new/; throws StoreError when a listing or a message without the
    // length field cannot be read.
    explicit DuplicateIndex(std::string mailDir);

    // True when a message of the folder, stored or of this run, has these compared bytes.
    // finishWrites is called before a message of this run is read, so that it is whole in its
    // file. Throws StoreError when a candidate cannot be read.
    bool Contains(const ComparedBytes& message, const std::function<void()>& finishWrites);

    // A message of this run, written under name into tmp/, then moved into cur/ with flags or
    // into new/ without.
    void AddPending(std::uint64_t length, std::uint64_t hash, const std::string& name,
                    const std::optional<std::string>& flags);

private:
    struct Entry {
        std::string file;                   // relative to the mail directory: cur/... or new/...
        std::optional<std::uint64_t> hash;  // once known
        bool thisRun = false;               // may still be in tmp/
    };

    void AddListed(const std::string& subdirectory, const std::string& name);
    // The entry's compared bytes equal message's; false when its file is gone.
    bool Matches(Entry& entry, const ComparedBytes& message, const std::function<void()>& finishWrites);
    // The entry's file, read whole; nullopt when it is nowhere to be found.
    std::optional<std::string> Read(Entry& entry);
    // The file name in cur/ or new/ that now has the unique part of file, if any.
    std::optional<std::string> FindMoved(const std::string& file) const;

    std::string m_mailDir;
    std::unordered_multimap<std::uint64_t, Entry> m_byLength;
};

}  // namespace vellumir::component
