#include "engine/thunderbird_prefs.h"

#include <charconv>
#include <optional>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII only: a byte above 0x7F ends a word.
bool IsWordChar(char c) { return IsDigit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Gives nullopt for anything else, including the '\0' that Peek gives past the end, so a truncated
// escape fails.
std::optional<int> HexDigit(char c)
{
    if (IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

// Picks one to four bytes by range; for example 0xE9 is below 0x800, so it becomes 0xC0|(0xE9>>6)
// = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9. Its inputs stay at or below 0x10FFFF, since a joined pair
// can reach no higher.
void AppendUtf8(std::string& out, char32_t point)
{
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

class PrefsParser {
public:
    explicit PrefsParser(std::string_view text) : m_text(text) {}

    Prefs Parse()
    {
        Prefs prefs;
        // Each pass reads one whole statement; a later duplicate name replaces the earlier value
        // through insert_or_assign.
        for (SkipSpace(); !AtEnd(); SkipSpace()) {
            ExpectKeyword();
            Expect('(', "'(' after user_pref");
            std::string name = ReadString("the preference's name");
            Expect(',', "',' after the preference's name");
            PrefValue value = ReadValue();
            Expect(')', "')' after the value");
            Expect(';', "';' after user_pref(...)");
            prefs.insert_or_assign(std::move(name), std::move(value));
        }
        return prefs;
    }

private:
    bool AtEnd() const { return m_pos >= m_text.size(); }
    // Past the end it gives '\0', which matches none of the characters the callers look for.
    char Peek(std::size_t ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0'; }

    // Moves past one character, counting a line at \n and at a \r that no \n follows.
    char Take()
    {
        // No bounds check here: each caller has checked the character through Peek or AtEnd first.
        // In \r\n the \r counts nothing and the \n counts the line, so it counts once.
        const char c = m_text[m_pos++];
        if (c == '\n' || (c == '\r' && Peek() != '\n')) {
            ++m_line;
        }
        return c;
    }

    [[noreturn]] void Fail(const std::string& reason) const { throw PrefsSyntaxError(m_line, reason); }

    void SkipLine()
    {
        while (!AtEnd() && Peek() != '\n' && Peek() != '\r') {
            Take();
        }
    }

    void SkipBlockComment()
    {
        const int line = m_line;
        Take();
        Take();
        // Past the end Peek gives '\0', so the close test fails and the AtEnd test inside throws
        // rather than looping.
        while (!(Peek() == '*' && Peek(1) == '/')) {
            if (AtEnd()) {
                throw PrefsSyntaxError(line, "the comment that begins here is not closed");
            }
            Take();
        }
        Take();
        Take();
    }

    void SkipSpace()
    {
        while (!AtEnd()) {
            const char c = Peek();
            if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n' || c == '\r') {
                Take();
            } else if (c == '#' || (c == '/' && Peek(1) == '/')) {
                SkipLine();
            } else if (c == '/' && Peek(1) == '*') {
                SkipBlockComment();
            } else {
                return;
            }
        }
    }

    std::string_view ReadWord()
    {
        const std::size_t start = m_pos;
        while (IsWordChar(Peek())) {
            Take();
        }
        // Empty when the next character is no word character; ExpectKeyword and ReadValue then
        // fail.
        return m_text.substr(start, m_pos - start);
    }

    void ExpectKeyword()
    {
        if (ReadWord() != "user_pref") {
            Fail("expected user_pref");
        }
    }

    // A missing token is told on the line of what came before it, the line it belongs to.
    void Expect(char wanted, const char* what)
    {
        const int line = m_line;
        SkipSpace();
        if (AtEnd() || Peek() != wanted) {
            throw PrefsSyntaxError(line, std::string("expected ") + what);
        }
        Take();
    }

    char32_t ReadHex(int digits)
    {
        char32_t value = 0;
        for (int i = 0; i < digits; ++i) {
            const std::optional<int> digit = HexDigit(Peek());
            if (!digit) {
                Fail("an escape lacks its hexadecimal digits");
            }
            Take();
            // Each digit multiplies by 16: \x4A gives 4*16 + 10 = 74.
            value = value * 16 + static_cast<char32_t>(*digit);
        }
        if (value == 0) {
            Fail("a string holds an escaped NUL");
        }
        return value;
    }

    // After "\u": one code point, from a surrogate pair when the unit is the pair's first half.
    char32_t ReadUnicodeEscape()
    {
        const char32_t unit = ReadHex(4);
        if (IsLowSurrogate(unit)) {
            Fail("a \\u escape holds half a surrogate pair");
        }
        if (!IsHighSurrogate(unit)) {
            return unit;
        }
        if (Peek() != '\\' || Peek(1) != 'u') {
            Fail("a \\u escape holds half a surrogate pair");
        }
        Take();
        Take();
        const char32_t low = ReadHex(4);
        if (!IsLowSurrogate(low)) {
            Fail("a \\u escape holds half a surrogate pair");
        }
        // For example, D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }

    void ReadEscape(std::string& out)
    {
        Take();  // the backslash
        if (AtEnd()) {
            return;  // the caller reports the string as not closed
        }
        switch (const char c = Take()) {
        case '"':
        case '\'':
        case '\\':
            out += c;
            return;
        case 'n':
            out += '\n';
            return;
        case 'r':
            out += '\r';
            return;
        case 'x':
            // At most 0xFF, so it fits one char, and the byte goes in as it stands, not encoded as
            // UTF-8: \xE9 adds one byte, not two.
            out += static_cast<char>(ReadHex(2));
            return;
        case 'u':
            AppendUtf8(out, ReadUnicodeEscape());
            return;
        default:
            Fail(std::string("unknown escape \\") + c);
        }
    }

    std::string ReadString(const char* what)
    {
        SkipSpace();
        const char quote = Peek();
        if (quote != '"' && quote != '\'') {
            Fail(std::string("expected a string for ") + what);
        }
        // Kept for the unclosed-string error; raw line breaks inside a string stay in it as bytes,
        // and Take still counts them.
        const int line = m_line;
        Take();
        std::string out;
        while (!AtEnd() && Peek() != quote) {
            if (Peek() == '\\') {
                ReadEscape(out);
            } else {
                out += Take();
            }
        }
        if (AtEnd()) {
            throw PrefsSyntaxError(line, "the string that begins here is not closed");
        }
        Take();
        return out;
    }

    std::int32_t ReadInteger()
    {
        const std::size_t start = m_pos;
        if (Peek() == '+' || Peek() == '-') {
            Take();
        }
        const std::size_t digits = m_pos;
        while (IsDigit(Peek())) {
            Take();
        }
        // A sign with no digits after it, or digits running into a letter or underscore such as
        // 12ab, is no number.
        if (m_pos == digits || IsWordChar(Peek())) {
            Fail("expected a value: a string, true, false or an integer");
        }
        std::string_view number = m_text.substr(start, m_pos - start);
        // from_chars takes '-' but not '+', so a leading plus is dropped first: "+7" parses as 7.
        if (number.front() == '+') {
            number.remove_prefix(1);
        }
        std::int32_t value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        // An out-of-range value fails here: 2147483648 is refused while -2147483648 fits.
        if (error != std::errc() || end != number.data() + number.size()) {
            Fail("an integer does not fit in 32 bits");
        }
        return value;
    }

    PrefValue ReadValue()
    {
        SkipSpace();
        const char c = Peek();
        if (c == '"' || c == '\'') {
            return ReadString("the value");
        }
        if (c == '+' || c == '-' || IsDigit(c)) {
            return ReadInteger();
        }
        const std::string_view word = ReadWord();
        // Any other word, an empty one included, falls through to the failure below; "trueish" is
        // read whole and fails too.
        if (word == "true" || word == "false") {
            return word == "true";
        }
        Fail("expected a value: a string, true, false or an integer");
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_line = 1;
};

}  // namespace

// A new parser for each call, so no position or line carries over from one text to the next.
Prefs ParsePrefs(std::string_view text) { return PrefsParser(text).Parse(); }

std::string PrefString(const Prefs& prefs, std::string_view name)
{
    const auto found = prefs.find(name);
    if (found == prefs.end()) {
        return {};
    }
    // An integer or boolean value gives an empty string, the same as an unset name, so a caller
    // cannot tell the two apart.
    const std::string* value = std::get_if<std::string>(&found->second);
    return value ? *value : std::string();
}
