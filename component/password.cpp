/*
 * Checks a handed-over password in order (empty, too long, then NUL byte) and copies it into a
 * Password; a 5000-byte password holding a NUL is therefore refused for its length.
 */
#include "component/password.h"

#include <string>

#include "component/store_error.h"

namespace vellumir::component {

Password::Password(std::string_view text) : m_text(text.size()) { m_text += text; }

Password HandedPassword(std::string_view text)
{
    if (text.empty()) {
        throw StoreError(E_INVALIDARG, "The password is empty: the mail server needs one to log in");
    }
    if (text.size() > kMaxPasswordBytes) {
        throw StoreError(E_INVALIDARG, "The password is longer than " + std::to_string(kMaxPasswordBytes) +
                                           " bytes, too long to log in");
    }
    if (text.find('\0') != std::string_view::npos) {
        throw StoreError(E_INVALIDARG, "The password holds a NUL byte, which no login can carry");
    }
    return Password(text);
}

}  // namespace vellumir::component
