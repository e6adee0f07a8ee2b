// The server password, read from a file of its own or handed over by the program that asked its
// user, so that it never stands in a settings file, an address, a command line or an error text.
#pragma once

#include <cstddef>
#include <string_view>

#include "component/wiped_text.h"

namespace vellumir::component {

// A password in memory, in a buffer of its own that is overwritten when it goes; moving it moves
// the buffer, and it cannot be copied, so no stray copy outlives it. The process is kept out of
// core dumps from the first one on.
class Password {
public:
    explicit Password(std::string_view text);

    std::string_view Text() const noexcept { return m_text.View(); }

private:
    WipedText m_text;
};

// The longest password taken; a longer one is refused, not cut.
inline constexpr std::size_t kMaxPasswordBytes = 4096;

// The password a program handed over, checked as a password file's first line is. Throws
// StoreError (E_INVALIDARG) for an empty one, one with a NUL byte, or one longer than
// kMaxPasswordBytes; no error text holds any of its bytes.
Password HandedPassword(std::string_view text);

}  // namespace vellumir::component
