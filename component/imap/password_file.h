// The server password read from a file of its own (password-file=, or VELLUMIR_PASSWORD_FILE).
#pragma once

#include <string>
#include <string_view>

#include "component/password.h"

namespace vellumir::component {

// The password: the file's first line without its line end (LF or CRLF); later lines are ignored.
// origin says where the file was named, as error texts name it (e.g. "password-file= in
// /home/u/.config/vellumir/store.conf" or "VELLUMIR_PASSWORD_FILE").
// Throws StoreError when the file cannot be opened or read, is a symbolic link or not a regular
// file, belongs to another user, grants any permission to group or others, or holds no password
// (an empty first line, a NUL byte, a first line longer than kMaxPasswordBytes). No error text
// holds any of the file's bytes.
Password ReadPasswordFile(const std::string& path, std::string_view origin);

}  // namespace vellumir::component
