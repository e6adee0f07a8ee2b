// Asking for a password on the terminal, as ssh and sudo do: on the controlling terminal (so that
// standard input and output may be redirected), with echo off, the terminal put back as it was
// whatever way the prompt ends.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The longest line taken; a longer one is cut there, and the store refuses a password that long.
inline constexpr std::size_t kMaxTypedPassword = 4097;

// A line typed at the prompt, its bytes overwritten when it goes. It cannot be copied, so no stray
// copy outlives it.
class TypedPassword {
public:
    TypedPassword() = default;
    ~TypedPassword();
    TypedPassword(const TypedPassword&) = delete;
    TypedPassword& operator=(const TypedPassword&) = delete;

    std::string_view Text() const noexcept { return std::string_view(m_bytes.data(), m_size); }

private:
    friend class PasswordPrompt;

    std::array<char, kMaxTypedPassword> m_bytes{};
    std::size_t m_size = 0;
};

struct PromptOutcome {
    enum class Kind {
        Typed,       // a line, perhaps empty; end of input with nothing typed counts as an empty line
        NoTerminal,  // the process has no controlling terminal (cron, setsid), or it cannot be used
        Stopped,     // a termination signal came (TerminationSignals), or one had come before
    };
    Kind kind = Kind::Typed;
    int signal = 0;      // Stopped: the signal
    std::string reason;  // NoTerminal: why, for whoever investigates
};

class PasswordPrompt {
public:
    // Asks on the terminal at terminalPath ("/dev/tty": the process's controlling terminal): writes
    // prompt, reads one line with echo off into password, and writes the line end that the user's
    // Enter did not show. While TerminationSignals lives, its first signal ends the prompt at once.
    static PromptOutcome Ask(const std::string& prompt, TypedPassword& password, const char* terminalPath = "/dev/tty");
};
