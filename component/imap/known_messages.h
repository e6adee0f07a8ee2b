// The messages a mailbox holds or is to hold, as far as telling duplicates apart needs.
//
// Messages are compared as a server serves them, every line end as CRLF (LineEnds::AsCrlf). A
// message of this run is known by its digest (compared_bytes.h) from its delivery on; one that
// the server held before, or another client's, is known by its size and header section only,
// until its bytes are fetched once to be compared, which gives its digest too. Its size says
// little of its line ends: a server may serve a bare CR or LF as it is, one byte where the
// compared bytes count two. Candidates for a message are found by its digest and, among those
// not digested yet, by their header hash, each ruled out when its size cannot be the length of
// the message with some line ends: a lookup costs the candidates it finds, not the mailbox's
// size. Only the bytes decide.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "component/compared_bytes.h"
#include "component/prepared_message.h"

namespace vellumir::component {

struct KnownMessage {
    // The lengths the compared bytes may have with their line ends in any form: ShortestLength()
    // to Length() (compared_bytes.h). For a message read from the server, the one length it is
    // served with.
    std::uint64_t shortest = 0;
    std::uint64_t length = 0;
    std::uint64_t headerHash = 0;         // of the compared bytes
    std::optional<std::uint64_t> digest;  // of the compared bytes, once they were seen
    std::optional<std::uint32_t> uid;
    // A message of this run as it was delivered, while there is no UID to fetch it by.
    std::shared_ptr<const PreparedMessage> bytes;

    // Whether compared bytes that may be shortest to length bytes long may be this message's.
    bool LengthsMeet(std::uint64_t otherShortest, std::uint64_t otherLength) const
    {
        return shortest <= otherLength && otherShortest <= length;
    }
};

class KnownMessages {
public:
    // Gives the message's index, which it keeps.
    std::size_t Add(KnownMessage message);
    KnownMessage& At(std::size_t index) { return m_messages.at(index); }
    std::vector<KnownMessage>& All() { return m_messages; }

    // The indices of the messages whose compared bytes may be message's (whose digest is digest),
    // in the order they were added.
    std::vector<std::size_t> Candidates(const ComparedBytes& message, std::uint64_t digest) const;
    // Gives a message that had none its digest.
    void SetDigest(std::size_t index, std::uint64_t digest);
    // Leaves the message out of every later lookup.
    void Forget(std::size_t index);

private:
    void EraseUndigested(std::size_t index);

    std::vector<KnownMessage> m_messages;
    std::unordered_multimap<std::uint64_t, std::size_t> m_byDigest;
    // By header hash; a set, since a mailbox may hold many of one header section, each taken out
    // when it is digested.
    std::unordered_map<std::uint64_t, std::set<std::size_t>> m_undigested;
};

}  // namespace vellumir::component
