#include "component/imap/oauth_messages.h"

#include <openssl/evp.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/printable.h"

namespace vellumir::component::imap {

namespace {

constexpr std::string_view kBearer = "auth=Bearer ";

// A GS2 saslname: "=" and "," would end the header's field early.
std::string GsName(std::string_view user)
{
    std::string out;
    for (const char c : user) {
        out += c == '=' ? "=3D" : c == ',' ? "=2C" : std::string(1, c);
    }
    return out;
}

std::string Decoded(std::string_view base64)
{
    const bool shaped = base64.size() % 4 == 0 && base64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                           "abcdefghijklmnopqrstuvwxyz0123456789+/"
                                                                           "=") == std::string_view::npos;
    const std::size_t padding = base64.ends_with("==") ? 2 : base64.ends_with('=') ? 1 : 0;
    if (!shaped || base64.find('=') < base64.size() - padding) {
        throw std::invalid_argument("is not base64");
    }
    std::string out(base64.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
    if (length < 0) {
        throw std::invalid_argument("is not base64");
    }
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

void AppendUtf8(std::string& out, unsigned long code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Just enough JSON (RFC 8259) to take the members of one object whose values are strings or
// numbers; other values are read over. Nesting is bounded: the text comes from the server.
class JsonObjectReader {
public:
    explicit JsonObjectReader(std::string_view text) : m_text(text) {}

    OAuthError Read()
    {
        OAuthError error;
        Expect('{');
        if (!Take('}')) {
            do {
                const std::string name = ReadString();
                Expect(':');
                const std::optional<std::string> value = ReadValue(0);
                std::string* slot = name == "status"    ? &error.status
                                    : name == "scope"   ? &error.scope
                                    : name == "schemes" ? &error.schemes
                                                        : nullptr;
                if (slot != nullptr && value) {
                    *slot = *value;
                }
            } while (Take(','));
            Expect('}');
        }
        SkipSpace();
        if (m_at != m_text.size()) {
            Fail();
        }
        return error;
    }

private:
    static constexpr int kDeepest = 32;

    [[noreturn]] static void Fail() { throw std::invalid_argument("is not a JSON object"); }

    void SkipSpace()
    {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r')) {
            ++m_at;
        }
    }

    bool Take(char c)
    {
        SkipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    void Expect(char c)
    {
        if (!Take(c)) {
            Fail();
        }
    }

    char Next()
    {
        if (m_at == m_text.size()) {
            Fail();
        }
        return m_text[m_at++];
    }

    unsigned long ReadHex4()
    {
        unsigned long code = 0;
        for (int digit = 0; digit < 4; ++digit) {
            const char c = Next();
            const int value = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (value < 0) {
                Fail();
            }
            code = code * 16 + static_cast<unsigned long>(value);
        }
        return code;
    }

    unsigned long ReadEscapedCode()
    {
        unsigned long code = ReadHex4();
        if (code >= 0xD800 && code < 0xDC00) {
            if (Next() != '\\' || Next() != 'u') {
                Fail();
            }
            const unsigned long low = ReadHex4();
            if (low < 0xDC00 || low >= 0xE000) {
                Fail();
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code < 0xE000) {
            Fail();
        }
        return code;
    }

    std::string ReadString()
    {
        Expect('"');
        std::string out;
        for (char c = Next(); c != '"'; c = Next()) {
            if (static_cast<unsigned char>(c) < 0x20) {
                Fail();
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            switch (const char escaped = Next()) {
            case '"':
            case '\\':
            case '/':
                out += escaped;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
                AppendUtf8(out, ReadEscapedCode());
                break;
            default:
                Fail();
            }
        }
        return out;
    }

    std::string ReadNumber()
    {
        const std::size_t start = m_at;
        const auto digits = [&] {
            const std::size_t first = m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
                ++m_at;
            }
            if (m_at == first) {
                Fail();
            }
        };
        if (m_text[m_at] == '-') {
            ++m_at;
        }
        digits();
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            digits();
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-')) {
                ++m_at;
            }
            digits();
        }
        return std::string(m_text.substr(start, m_at - start));
    }

    // A string's or a number's text; nullopt for any other value, which is read over.
    std::optional<std::string> ReadValue(int depth)
    {
        SkipSpace();
        if (m_at == m_text.size() || depth > kDeepest) {
            Fail();
        }
        const char c = m_text[m_at];
        if (c == '"') {
            return ReadString();
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            return ReadNumber();
        }
        if (c == '{' || c == '[') {
            SkipContainer(depth);
            return std::nullopt;
        }
        for (const std::string_view word : {"true", "false", "null"}) {
            if (m_text.substr(m_at).starts_with(word)) {
                m_at += word.size();
                return std::nullopt;
            }
        }
        Fail();
    }

    void SkipContainer(int depth)
    {
        const char close = m_text[m_at++] == '{' ? '}' : ']';
        if (Take(close)) {
            return;
        }
        do {
            if (close == '}') {
                ReadString();
                Expect(':');
            }
            ReadValue(depth + 1);
        } while (Take(','));
        Expect(close);
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

// header, then the token as both mechanisms carry it; built in place, so that no copy of the token is left.
WipedText WithBearerToken(const std::string& header, std::string_view token)
{
    WipedText response(header.size() + kBearer.size() + token.size() + 2);
    response += header;
    response += kBearer;
    response += token;
    response += "\x01\x01";
    return response;
}

}  // namespace

WipedText OAuthBearerResponse(std::string_view user, std::string_view host, std::uint16_t port, std::string_view token)
{
    return WithBearerToken(
        "n,a=" + GsName(user) + ",\x01host=" + std::string(host) + "\x01port=" + std::to_string(port) + "\x01", token);
}

WipedText XOAuth2Response(std::string_view user, std::string_view token)
{
    return WithBearerToken("user=" + std::string(user) + "\x01", token);
}

OAuthError ReadOAuthError(std::string_view challenge) { return JsonObjectReader(Decoded(challenge)).Read(); }

std::string DescribeOAuthError(const OAuthError& error)
{
    std::string out;
    for (const auto& [name, value] : {std::pair<std::string_view, const std::string&>{"status", error.status},
                                      {"scope", error.scope},
                                      {"schemes", error.schemes}}) {
        if (!value.empty()) {
            out += (out.empty() ? "" : ", ") + std::string(name) + " " + Printable(value);
        }
    }
    return out.empty() ? "no status" : out;
}

}  // namespace vellumir::component::imap
