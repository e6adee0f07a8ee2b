// The preferences file of a Thunderbird profile, prefs.js: one `user_pref("name", value);` per
// setting, as the application writes it when it quits.
//
// Grammar: user_pref "(" string "," value ")" ";", repeated. A value is a string, true, false,
// or a decimal integer with an optional sign that fits in 32 bits. Strings take double or single
// quotes and the escapes \" \' \\ \n \r \xNN (one byte as it stands) and \uNNNN (a UTF-16 unit,
// a surrogate pair joined, written out as UTF-8); \x00 and \u0000 are refused. Comments are
// `//` and `#` to the end of the line and `/* ... */`. Line ends are \n, \r\n or a lone \r.
// A name given twice keeps its last value, as the application does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

// Strings are bytes: UTF-8 as the application writes them, with whatever an \xNN escape put there.
using PrefValue = std::variant<std::string, std::int32_t, bool>;
using Prefs = std::map<std::string, PrefValue, std::less<>>;

// What does not follow the grammar, and on which line (from 1) it was met.
class PrefsSyntaxError : public std::runtime_error {
public:
    PrefsSyntaxError(int line, const std::string& reason) : std::runtime_error(reason), m_line(line) {}
    int Line() const { return m_line; }

private:
    int m_line;
};

// Throws PrefsSyntaxError at the first thing that does not follow the grammar.
Prefs ParsePrefs(std::string_view text);

// The string value of name; empty when it is not set or is not a string.
std::string PrefString(const Prefs& prefs, std::string_view name);
