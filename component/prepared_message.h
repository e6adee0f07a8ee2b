// A message read once for everything the store decides from its bytes, before a place takes it.
//
// The store files a message by its state (message_state.h), dates it by its received date
// (date_header.h) and finds it again by its compared bytes (compared_bytes.h); every place needs
// all three, so they are read here, in one go, and a place only stores and compares. The compared
// bytes take line ends as the receiving place compares them (StorePlace::ComparedLineEnds): a
// place that keeps the bytes as they are compares them so, a server as CRLF.
//
// The bytes are owned on the heap and everything read from them points into them (the compared
// bytes' body, the keywords), so a prepared message can be moved, into a buffer for one, without
// anything read from it going stale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "component/compared_bytes.h"
#include "component/message_bytes.h"
#include "component/message_state.h"

namespace vellumir::component {

class PreparedMessage {
public:
    // Reads message's headers and its compared bytes, with line ends as lineEnds takes them.
    PreparedMessage(OwnedMessage message, LineEnds lineEnds);
    PreparedMessage(PreparedMessage&&) noexcept = default;
    PreparedMessage& operator=(PreparedMessage&&) noexcept = default;

    // The message as handed over, byte for byte.
    std::string_view Bytes() const { return m_bytes.View(); }
    const ComparedBytes& Compared() const { return m_compared; }
    // The compared bytes' digest, worked out at the first call (so not from two threads at once):
    // it costs a pass over the body, which a place needs only when it has a message of the same
    // length to tell apart.
    std::uint64_t Digest() const;
    const MessageState& State() const { return m_state; }
    // Seconds since the epoch; nullopt when no header tells it.
    std::optional<std::int64_t> ReceivedDate() const { return m_receivedDate; }

    // The bytes, for a place that keeps them beyond the message: what points into them (Compared(),
    // State()'s keywords) is not to be read once they are taken.
    OwnedMessage TakeBytes() && { return std::move(m_bytes); }

private:
    OwnedMessage m_bytes;  // first: what follows points into it
    ComparedBytes m_compared;
    MessageState m_state;
    std::optional<std::int64_t> m_receivedDate;
    mutable std::optional<std::uint64_t> m_digest;
};

}  // namespace vellumir::component
