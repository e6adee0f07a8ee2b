// A message as the store takes it: its bytes, owned, and the tag that follows it to the store.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace vellumir::component {

// Whose a delivered message is: given with the message, handed back once it is stored.
struct MessageTag {
    std::int32_t folderId = 0;
    std::int32_t messageId = 0;
};

// A message's bytes, owned, so that they can be written after the caller has moved on. The
// buffer is not initialised before its bytes are put in: messages are large and many.
class OwnedMessage {
public:
    explicit OwnedMessage(std::size_t capacity = 0) : m_data(capacity == 0 ? nullptr : new char[capacity]) {}

    static OwnedMessage Copy(std::string_view bytes)
    {
        OwnedMessage message(bytes.size());
        if (!bytes.empty()) {
            std::memcpy(message.Data(), bytes.data(), bytes.size());
        }
        message.SetSize(bytes.size());
        return message;
    }

    char* Data() { return m_data.get(); }
    void SetSize(std::size_t size) { m_size = size; }
    std::string_view View() const { return {m_data.get(), m_size}; }

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
};

}  // namespace vellumir::component
