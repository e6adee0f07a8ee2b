// The OAuth2 mechanisms' error challenge, as a server sends it: base64 of a JSON object that the
// failure's text takes its status and scope from. The text comes from the server, so every row
// that is not such an object must be refused with a reason, never read past its end.
#include "component/imap/oauth_messages.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/component/imap/scripted_server.h"

namespace imap = vellumir::component::imap;

namespace {

struct ChallengeCase {
    const char* why;
    std::string json;      // base64-encoded for the row, unless raw
    bool raw;              // json is the challenge as sent
    std::string expected;  // DescribeOAuthError's text, or the refusal's
};

const ChallengeCase kChallenges[] = {
    {"RFC 7628's example",
     R"({"status":"invalid_token","scope":"example_scope","openid-configuration":"https://example.com/.well-known/openid-configuration"})",
     false, "status invalid_token, scope example_scope"},
    {"Google's XOAUTH2 answer", R"({"status":"400","schemes":"Bearer","scope":"https://mail.google.com/"})", false,
     "status 400, scope https://mail.google.com/, schemes Bearer"},
    {"a number as the status", R"({"status":401})", false, "status 401"},
    {"white space between the parts", " {\n \"scope\" : \"mail\" ,\t\"status\":\"invalid_token\" }\r\n", false,
     "status invalid_token, scope mail"},
    {"escapes in a string", R"({"status":"in\"valid\\\/\u00e9\ud83d\ude00"})", false,
     "status in\"valid\\/\xc3\xa9\xf0\x9f\x98\x80"},
    {"a control character the server escaped shows as an escape", R"({"status":"bad\nline"})", false,
     "status bad\\x0aline"},
    {"nested values and literals are read over", R"({"x":{"a":[1,2,{"b":null}]},"y":true,"status":"s","z":[]})", false,
     "status s"},
    {"a member of the wrong kind is left out", R"({"status":["invalid_token"],"scope":"mail"})", false, "scope mail"},
    {"an empty object", "{}", false, "no status"},
    {"not base64", R"({"status":"invalid_token"})", true, "is not base64"},
    {"base64 with a character of another alphabet", "eyJ9-_==", true, "is not base64"},
    {"padding in the middle", "e==9eyJ9", true, "is not base64"},
    {"an empty challenge", "", true, "is not a JSON object"},
    {"no JSON", "status=invalid_token", false, "is not a JSON object"},
    {"a JSON array", R"(["invalid_token"])", false, "is not a JSON object"},
    {"a cut-off object", R"({"status":"invalid_to)", false, "is not a JSON object"},
    {"a cut-off escape", R"({"status":"\u00)", false, "is not a JSON object"},
    {"a lone low surrogate", R"({"status":"\udc00"})", false, "is not a JSON object"},
    {"a raw control character in a string", "{\"status\":\"a\tb\"}", false, "is not a JSON object"},
    {"text after the object", R"({"status":"s"} x)", false, "is not a JSON object"},
    {"a member without a value", R"({"status":})", false, "is not a JSON object"},
    {"a number without digits", R"({"status":-})", false, "is not a JSON object"},
    {"nesting deeper than kept", "{\"x\":" + std::string(100, '[') + std::string(100, ']') + "}", false,
     "is not a JSON object"},
};

TEST(OAuthMessages, TheErrorChallengeGivesItsStatusAndScopeOrWhyNot)
{
    for (const ChallengeCase& c : kChallenges) {
        SCOPED_TRACE(c.why);
        const std::string challenge = c.raw ? c.json : scripted::Base64(c.json);
        std::string outcome;
        try {
            outcome = imap::DescribeOAuthError(imap::ReadOAuthError(challenge));
        } catch (const std::invalid_argument& refusal) {
            outcome = refusal.what();
        }
        EXPECT_EQ(outcome, c.expected);
    }
}

}  // namespace
