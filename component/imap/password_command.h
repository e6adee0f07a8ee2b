// The server password (or a token) printed by a command of the user's (password-command=, or
// VELLUMIR_PASSWORD_COMMAND): a secret store's lookup, a password manager, a token script.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "component/password.h"

namespace vellumir::component {

// A command that does not answer in this time has hung, or waits for something that will not come.
inline constexpr std::chrono::milliseconds kPasswordCommandTimeout = std::chrono::seconds(120);
// The most of the command's output that is kept; the rest is read and dropped, so that the command
// is not ended by a broken pipe for printing more than its first line.
inline constexpr std::size_t kMaxPasswordCommandOutput = 64 * 1024;

// An OAuth2 access token runs to a few KiB, where a password is far shorter: a token's first line
// may take the whole output kept, but for its line end (CRLF).
inline constexpr std::size_t kMaxTokenBytes = kMaxPasswordCommandOutput - 2;

// What the command prints, which bounds its first line: a password (kMaxPasswordBytes, as a password
// file's) or an access token (kMaxTokenBytes).
enum class CommandSecret { Password, Token };

// What the program hands over for the command.
struct CommandDescriptors {
    // Becomes readable when the run is to stop: the command is ended then; -1 for none.
    int stop = -1;
    // The command's standard error; -1 for this program's own.
    int errors = -1;
};

struct PasswordCommandOptions {
    CommandSecret secret = CommandSecret::Password;
    std::chrono::milliseconds timeout = kPasswordCommandTimeout;
    // Between SIGTERM and SIGKILL to the command's process group when it is ended.
    std::chrono::milliseconds grace = std::chrono::seconds(2);
    CommandDescriptors descriptors;
};

// Runs command with /bin/sh -c in a process group of its own, its standard input the terminal
// (/dev/tty) where there is one, else /dev/null, its standard error descriptors.errors or the caller's, and no other
// descriptor of the caller's. When this program is the terminal's foreground, the command's group
// is while it runs, so that it can ask there; the terminal is taken back after. Ctrl-C there ends the
// command alone, which this takes for a stop (STORE_E_STOPPED). The password is
// the first line of its standard output without its line end (LF or CRLF), read into a buffer that is overwritten when
// it goes. Once the shell has ended and the first line is read, the output's end is not waited for: a child the
// command left running in the background (an agent, a cache) is its own and is left alone. origin says where the
// command was set, as error texts name it ("password-command= in /home/u/.config/vellumir/store.conf" or
// "VELLUMIR_PASSWORD_COMMAND"). Throws StoreError when the command cannot be started, exits with a status other than 0,
// is ended by a signal, prints no password (an empty first line, a NUL byte, a first line longer than
// the secret's bound), or does not end within the time-out or before the stop (STORE_E_STOPPED); its process group is
// then ended (SIGTERM, SIGKILL after the grace) and waited for. No error text holds any of its output.
Password RunPasswordCommand(const std::string& command, std::string_view origin,
                            const PasswordCommandOptions& options = {});

}  // namespace vellumir::component
