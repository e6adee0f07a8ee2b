#include "component/imap/response_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using vellumir::component::imap::ParseResponse;
using vellumir::component::imap::Response;
using vellumir::component::imap::ResponseError;
using vellumir::component::imap::ResponseKind;
using vellumir::component::imap::ResponseParser;
using vellumir::component::imap::Value;

namespace {

Value Atom(std::string text) { return {Value::Kind::Atom, std::move(text), {}}; }

Value Str(std::string text) { return {Value::Kind::String, std::move(text), {}}; }

Value Nil() { return {Value::Kind::Nil, {}, {}}; }

Value List(std::vector<Value> items) { return {Value::Kind::List, {}, std::move(items)}; }

Response Tagged(std::string tag, std::string name, std::string code, std::string codeText, std::string text)
{
    Response r;
    r.kind = ResponseKind::Tagged;
    r.tag = std::move(tag);
    r.name = std::move(name);
    r.code = std::move(code);
    r.codeText = std::move(codeText);
    r.text = std::move(text);
    return r;
}

Response Untagged(std::string name, std::vector<Value> data)
{
    Response r;
    r.name = std::move(name);
    r.data = std::move(data);
    return r;
}

Response UntaggedStatus(std::string name, std::string code, std::string codeText, std::vector<Value> arguments,
                        std::string text)
{
    Response r;
    r.name = std::move(name);
    r.code = std::move(code);
    r.codeText = std::move(codeText);
    r.codeArguments = std::move(arguments);
    r.text = std::move(text);
    return r;
}

Response Continuation(std::string text)
{
    Response r;
    r.kind = ResponseKind::Continuation;
    r.text = std::move(text);
    return r;
}

Response Numbered(std::uint32_t number, std::string name, std::vector<Value> data)
{
    Response r = Untagged(std::move(name), std::move(data));
    r.number = number;
    return r;
}

struct ResponseCase {
    const char* why;
    std::string wire;
    Response expected;
};

const std::vector<ResponseCase>& ResponseCases()
{
    static const std::vector<ResponseCase> cases = {
        {"a greeting with capabilities in its code",
         "* OK [CAPABILITY IMAP4rev1 SASL-IR LITERAL+ STARTTLS AUTH=PLAIN] Dovecot ready.\r\n",
         UntaggedStatus("OK", "CAPABILITY", "IMAP4rev1 SASL-IR LITERAL+ STARTTLS AUTH=PLAIN",
                        {Atom("IMAP4rev1"), Atom("SASL-IR"), Atom("LITERAL+"), Atom("STARTTLS"), Atom("AUTH=PLAIN")},
                        "Dovecot ready.")},
        {"a tagged OK in lower case, without code", "a1 ok Logged in\r\n", Tagged("a1", "OK", "", "", "Logged in")},
        {"a tagged NO with a code and no arguments", "a2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n",
         Tagged("a2", "NO", "AUTHENTICATIONFAILED", "", "Authentication failed.")},
        {"a tagged BAD with no text at all", "a3 BAD\r\n", Tagged("a3", "BAD", "", "", "")},
        {"a code with a list of flags, \\* among them",
         "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\*)] Flags permitted.\r\n",
         UntaggedStatus("OK", "PERMANENTFLAGS", "(\\Answered \\Flagged \\*)",
                        {List({Atom("\\Answered"), Atom("\\Flagged"), Atom("\\*")})}, "Flags permitted.")},
        {"a code of free text keeps its text and has no items", "* NO [ALERT] \r\n",
         UntaggedStatus("NO", "ALERT", "", {}, "")},
        {"a code whose text is not items", "* OK [X-FREE a \"b] text\r\n",
         UntaggedStatus("OK", "X-FREE", "a \"b", {}, "text")},
        {"CAPABILITY data", "* CAPABILITY IMAP4rev1 LITERAL-\r\n",
         Untagged("CAPABILITY", {Atom("IMAP4rev1"), Atom("LITERAL-")})},
        {"NAMESPACE with NIL", "* NAMESPACE ((\"\" \"/\")) NIL ((\"#shared/\" \"/\" \"X\" (\"a\")))\r\n",
         Untagged("NAMESPACE", {List({List({Str(""), Str("/")})}), Nil(),
                                List({List({Str("#shared/"), Str("/"), Str("X"), List({Str("a")})})})})},
        {"LIST with flags and an atom name", "* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n",
         Untagged("LIST", {List({Atom("\\HasNoChildren"), Atom("\\Sent")}), Str("/"), Atom("Sent")})},
        {"LIST with a quoted name holding escapes", "* LIST () \".\" \"a \\\"b\\\" \\\\c\"\r\n",
         Untagged("LIST", {List({}), Str("."), Str("a \"b\" \\c")})},
        {"LIST with no delimiter and a literal name", "* LIST (\\Noselect) NIL {5}\r\nx\r\ny}\r\n",
         Untagged("LIST", {List({Atom("\\Noselect")}), Nil(), Str("x\r\ny}")})},
        {"a literal whose bytes end like an announcement", "* LIST () \"/\" {4}\r\n{12}\r\n",
         Untagged("LIST", {List({}), Str("/"), Str("{12}")})},
        {"an empty literal", "* LIST () \"/\" {0}\r\n\r\n", Untagged("LIST", {List({}), Str("/"), Str("")})},
        {"a numbered response", "* 17 EXISTS\r\n", Numbered(17, "EXISTS", {})},
        {"FETCH with a section and a literal", "* 1 FETCH (FLAGS (\\Seen) BODY[HEADER.FIELDS (A B)] {3}\r\nabc)\r\n",
         Numbered(1, "FETCH",
                  {List({Atom("FLAGS"), List({Atom("\\Seen")}), Atom("BODY[HEADER.FIELDS (A B)]"), Str("abc")})})},
        {"a continuation with text", "+ go ahead\r\n", Continuation("go ahead")},
        {"a bare continuation", "+\r\n", Continuation("")},
        {"8-bit bytes in a quoted string",
         "* LIST () \"/\" \"Gr\xc3\xb6\xc3\x9f"
         "e\"\r\n",
         Untagged("LIST", {List({}), Str("/"),
                           Str("Gr\xc3\xb6\xc3\x9f"
                               "e")})},
    };
    return cases;
}

TEST(ResponseParser, ReadsEachResponse)
{
    for (const ResponseCase& c : ResponseCases()) {
        try {
            EXPECT_EQ(ParseResponse(c.wire), c.expected) << c.why;
        } catch (const ResponseError& e) {
            ADD_FAILURE() << c.why << ": " << e.what();
        }
    }
}

// Every response, between two others, fed in two pieces split at every byte: the same three come out.
TEST(ResponseParser, ReadsTheSameWhereverTheBytesAreSplit)
{
    const std::string before = "* 2 EXISTS\r\n";
    const std::string after = "t9 OK done\r\n";
    for (const ResponseCase& c : ResponseCases()) {
        const std::string stream = before + c.wire + after;
        for (std::size_t split = 0; split <= stream.size(); ++split) {
            ResponseParser parser;
            std::vector<Response> got;
            for (const std::string& piece : {stream.substr(0, split), stream.substr(split)}) {
                parser.Feed(piece);
                while (std::optional<Response> r = parser.Next()) {
                    got.push_back(*r);
                }
            }
            ASSERT_EQ(got.size(), 3u) << c.why << ", split at " << split;
            EXPECT_EQ(got[0], ParseResponse(before)) << c.why << ", split at " << split;
            EXPECT_EQ(got[1], c.expected) << c.why << ", split at " << split;
            EXPECT_EQ(got[2], ParseResponse(after)) << c.why << ", split at " << split;
        }
    }
}

TEST(ResponseParser, ReadsResponsesFedByteByByte)
{
    std::string stream;
    for (const ResponseCase& c : ResponseCases()) {
        stream += c.wire;
    }
    ResponseParser parser;
    std::vector<Response> got;
    for (const char byte : stream) {
        parser.Feed(std::string(1, byte));
        while (std::optional<Response> r = parser.Next()) {
            got.push_back(*r);
        }
    }
    ASSERT_EQ(got.size(), ResponseCases().size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], ResponseCases()[i].expected) << ResponseCases()[i].why;
    }
}

struct MalformedCase {
    const char* why;
    std::string wire;
};

const MalformedCase kMalformed[] = {
    {"a tagged response that is no status", "a1 CAPABILITY IMAP4rev1\r\n"},
    {"a tagged PREAUTH", "a1 PREAUTH x\r\n"},
    {"an unterminated quoted string", "* LIST () \"/\" \"abc\r\n"},
    {"an escape other than \\\\ and \\\"", "* LIST () \"/\" \"a\\nb\"\r\n"},
    {"an unclosed list", "* LIST (\\Noselect \"/\" x\r\n"},
    {"a response code without ']'", "* OK [ALERT text\r\n"},
    {"a stray ')'", "* SEARCH 1 2)\r\n"},
    {"nothing after '*'", "* \r\n"},
    {"a literal cut short by the line end", "* LIST () \"/\" {5}\r\nab\r\n"},
};

TEST(ResponseParser, RefusesMalformedResponses)
{
    for (const MalformedCase& c : kMalformed) {
        EXPECT_THROW(ParseResponse(c.wire), ResponseError) << c.why;
    }
}

TEST(ResponseParser, GoesOnAfterAMalformedResponse)
{
    ResponseParser parser;
    parser.Feed("* SEARCH 1)\r\na1 OK fine\r\n");
    EXPECT_THROW(parser.Next(), ResponseError);
    EXPECT_EQ(parser.Next(), Tagged("a1", "OK", "", "", "fine"));
    EXPECT_EQ(parser.Next(), std::nullopt);
}

TEST(ResponseParser, RefusesAHugeLiteralAnnouncement)
{
    ResponseParser parser;
    parser.Feed("* LIST () \"/\" {99999999999}\r\n");
    EXPECT_THROW(parser.Next(), ResponseError);
}

}  // namespace
