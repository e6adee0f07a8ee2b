// Bytes that hold a secret: a password, or a command line that carries one.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace vellumir::component {

// A secret's bytes in one buffer of fixed capacity, which never grows (growing would leave a copy
// behind in the buffer it left) and is overwritten when it goes or is moved from. It cannot be
// copied. Making one also keeps the process out of core dumps for the rest of its life
// (KeepOutOfCoreDumps): its memory holds a secret from then on.
class WipedText {
public:
    explicit WipedText(std::size_t capacity);
    ~WipedText();
    WipedText(WipedText&& other) noexcept;
    WipedText& operator=(WipedText&& other) noexcept;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;

    // Throw std::length_error past the capacity.
    WipedText& operator+=(std::string_view bytes);
    WipedText& operator+=(char byte);

    // The whole buffer, to be written into; Resize then says how much of it holds the text.
    char* Data() noexcept { return m_bytes.get(); }
    std::size_t Capacity() const noexcept { return m_capacity; }
    // Throws std::length_error past the capacity.
    void Resize(std::size_t size);

    std::string_view View() const noexcept { return std::string_view(m_bytes.get(), m_size); }

private:
    void Wipe() noexcept;

    std::unique_ptr<char[]> m_bytes;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;
};

// Makes the process not dumpable, as an agent that holds keys does: no core file is written when
// it crashes, and other processes of the user cannot read its memory. It stays so until the
// process ends: the secret may have been copied where no one wipes it (a kernel buffer read into
// memory, a library's own buffer).
void KeepOutOfCoreDumps() noexcept;

}  // namespace vellumir::component
