// The client's side of the conversation, byte for byte, against a scripted server on 127.0.0.1:
// what Dovecot would accept in several forms (literal kinds, line ends, how many commands are in
// flight) is checked here as sent.
#include "component/imap/imap_connection.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/component/imap/scripted_server.h"

namespace imap = vellumir::component::imap;

namespace {

using scripted::Base64;
using scripted::Greeting;
using scripted::LoggedIn;
using scripted::Peer;
using scripted::Preauthenticated;
using scripted::ScriptedServer;
using scripted::TestName;

TEST(ImapConnection, AuthenticatesWithPlainInTheFirstLineWhenSaslIrIsOffered)
{
    // The lambda is the server's side of the conversation, and its EXPECTs check each line the
    // client sends. With SASL-IR in the greeting, the client puts the base64 PLAIN response after
    // the mechanism name on the command line, so no "+" continuation round trip is needed.
    ScriptedServer server([](Peer& peer) {
        peer.Write(Greeting("AUTH=PLAIN SASL-IR"));
        // base64 of "\0user\0pass word"
        EXPECT_EQ(peer.ReadLine(), "v1 AUTHENTICATE PLAIN AHVzZXIAcGFzcyB3b3Jk");
        // The tagged OK carries a CAPABILITY response code, so the client takes its list as the
        // capabilities after login and asks for no CAPABILITY command.
        peer.Write("v1 OK [CAPABILITY IMAP4rev1 LITERAL+ MOVE] Logged in\r\n");
    });
    imap::ImapConnection connection(server.Settings());
    // The space in the password needs no quoting here, because it only travels inside the base64
    // payload.
    connection.Login("user", "pass word");
    // The client is asked with "literal+" but the server announced "LITERAL+", so the lookup
    // ignores letter case.
    EXPECT_TRUE(connection.HasCapability("literal+"));
    // AUTH=PLAIN was only in the greeting. Once the login's answer names the new capabilities, the
    // greeting's list no longer counts.
    EXPECT_FALSE(connection.HasCapability("AUTH=PLAIN"));
    // Finish comes after the client's calls, so the script has run to its end before the test
    // returns.
    server.Finish();
}

// Without SASL-IR the client sends the bare AUTHENTICATE PLAIN and waits for the server's empty
// continuation before it sends its credentials.
TEST(ImapConnection, RefusedCredentialsGiveTheServersTextAndNeverThePassword)
{
    ScriptedServer server([](Peer& peer) {
        peer.Write(Greeting("AUTH=PLAIN"));
        EXPECT_EQ(peer.ReadLine(), "v1 AUTHENTICATE PLAIN");
        // The empty "+ " continuation is the server's prompt for the initial response.
        peer.Write("+ \r\n");
        // The credentials come as a line of their own, base64 with no tag, after the continuation.
        EXPECT_EQ(peer.ReadLine(), "AHUAaHVudGVyMg==");
        peer.Write("v1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    });
    imap::ImapConnection connection(server.Settings());
    try {
        connection.Login("u", "hunter2");
        // This is reached only if Login returned, meaning the NO was taken for success.
        ADD_FAILURE() << "the login was not refused";
    } catch (const imap::CommandError& e) {
        // The error text is the command's name, "failed:", then the server's status, code and
        // text. Because the whole string is compared, the password cannot appear in it.
        EXPECT_EQ(std::string(e.what()), "AUTHENTICATE PLAIN failed: NO [AUTHENTICATIONFAILED] Authentication failed.");
        // ServerResponse keeps the response code without its brackets, so callers can branch on
        // it.
        EXPECT_EQ(e.ServerResponse().code, "AUTHENTICATIONFAILED");
    }
    server.Finish();
}

TEST(ImapConnection, LogsInWithLoginWhenPlainIsNotOffered)
{
    ScriptedServer server([](Peer& peer) {
        // Only CRAM-MD5 is offered, so AUTHENTICATE PLAIN is not available and the client falls
        // back to the LOGIN command.
        peer.Write(Greeting("AUTH=CRAM-MD5"));
        // The quoted strings escape a double quote and a backslash with a backslash. The password
        // p"w\d goes out as "p\"w\\d".
        EXPECT_EQ(peer.ReadLine(), "v1 LOGIN \"me\" \"p\\\"w\\\\d\"");
        peer.Write(LoggedIn("v1", ""));
    });
    imap::ImapConnection connection(server.Settings());
    // The raw password holds both characters that quoting must escape.
    connection.Login("me", "p\"w\\d");
    server.Finish();
}

// What a server offers may change with the login; the capabilities from before it count only
// until the server has said what holds after it, and are asked for when the login's answer
// did not say.
struct LoginAnswer {
    // The row's name is the printed form of the row and the suffix of the test's name.
    const char* name;
    const char* answer;        // the server's lines after the AUTHENTICATE command
    bool asksForCapabilities;  // whether the client then sends CAPABILITY
};

// This lets gtest print a failing row by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const LoginAnswer& answer) { return out << answer.name; }

class CapabilitiesAfterLogin : public testing::TestWithParam<LoginAnswer> {};

TEST_P(CapabilitiesAfterLogin, AreThoseTheServerAnnouncedAfterTheLogin)
{
    // The scripted lambda captures the row by reference. That is fine because the row is a
    // parameter that outlives the server.
    const LoginAnswer& row = GetParam();
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Greeting("AUTH=PLAIN SASL-IR"));
        // SASL-IR is offered, so the initial response for "u" and "p" rides on the command line.
        EXPECT_EQ(peer.ReadLine(), "v1 AUTHENTICATE PLAIN AHUAcA==");
        // The row's lines after the command differ only in where, if anywhere, the new
        // capabilities appear.
        peer.Write(row.answer);
        if (row.asksForCapabilities) {
            // The next tag, v2, goes to CAPABILITY only when the login's answer named no
            // capabilities at all.
            EXPECT_EQ(peer.ReadLine(), "v2 CAPABILITY");
            peer.Write("* CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS\r\nv2 OK done\r\n");
        }
        // A short wait that finds no further bytes shows the client stopped after the login and
        // sent no second CAPABILITY in the rows that already had one.
        EXPECT_FALSE(peer.SendsWithin(100)) << "the client sent more after the login";
    });
    imap::ImapConnection connection(server.Settings());
    connection.Login("u", "p");
    // Finish runs before the checks, so the capabilities read below are those the connection
    // stored from the completed conversation.
    server.Finish();
    EXPECT_TRUE(connection.HasCapability("LITERAL+"));
    EXPECT_TRUE(connection.HasCapability("UIDPLUS"));
    // AUTH=PLAIN came only from the greeting. In every row the post-login list replaces it.
    EXPECT_FALSE(connection.HasCapability("AUTH=PLAIN"));
}

// There are three rows: capabilities in the tagged OK's code, in an untagged CAPABILITY before the
// OK, and nowhere, which forces the client's own CAPABILITY command.
INSTANTIATE_TEST_SUITE_P(
    ImapConnection, CapabilitiesAfterLogin,
    testing::Values(
        LoginAnswer{"InTheTaggedAnswer", "v1 OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] Logged in\r\n", false},
        LoginAnswer{"UntaggedBeforeTheAnswer", "* CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS\r\nv1 OK Logged in\r\n", false},
        LoginAnswer{"NotAtAll", "v1 OK Logged in\r\n", true}),
    [](const testing::TestParamInfo<LoginAnswer>& info) { return std::string(info.param.name); });

// One turn of a login: the line the client sends (sent, then the base64 of payload with "<port>" as
// the server's port; sent null: the client is not read), and what the server writes then.
struct LoginStep {
    // An empty string here is still read and compared. With an empty payload it expects an empty
    // line from the client, which is how XOAUTH2's error challenge is answered.
    const char* sent;
    std::string payload;  // empty: none
    // These are the server's lines, written after the step's line was read. They may be a
    // continuation, a challenge or the final tagged answer.
    std::string reply;
};

struct MechanismCase {
    // A readable description that also becomes the test's name through TestName.
    const char* why;
    // The capabilities the greeting announces. They alone decide which mechanism the client may
    // pick.
    const char* capabilities;
    // The mechanism the caller asks for. With Auto the client chooses among what the greeting
    // offers.
    vellumir::component::AuthMechanism mechanism;
    const char* user;
    // An empty list means the client must refuse before sending anything, which the script checks
    // after the loop.
    std::vector<LoginStep> steps;
    std::string outcome;  // "logged in", or the failure's text with "<server>" for 127.0.0.1:<port>
};

// Prints the row by its description when a parameterized case fails.
std::ostream& operator<<(std::ostream& out, const MechanismCase& c) { return out << c.why; }

// Replaces every occurrence of mark, searching from the start again after each replacement. For
// example, "port=<port>" with port 5123 becomes "port=5123".
std::string Replaced(std::string text, const std::string& mark, const std::string& by)
{
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
        text.replace(at, mark.size(), by);
    }
    return text;
}

using vellumir::component::AuthMechanism;

// The secret handed to Login in every OAuth2 row. The test later checks that no failure text
// contains it.
const std::string kToken = "ya29.token-1";
// The OAUTHBEARER initial response: a GS2 header carrying the user, then host, port and a Bearer
// token as key=value pairs separated by \x01, closed by a doubled \x01. "<port>" is filled in with
// the scripted server's port when the row runs.
const std::string kBearer = "n,a=me@example.org,\x01host=127.0.0.1\x01port=<port>\x01"
                            "auth=Bearer " +
                            kToken + "\x01\x01";
// The XOAUTH2 initial response. It has no GS2 header and no host or port, only the user and the
// Bearer token, ended by two \x01 bytes.
const std::string kXOAuth2 = "user=me@example.org\x01"
                             "auth=Bearer " +
                             kToken + "\x01\x01";
// A base64 JSON error challenge carrying status, scope and schemes. The rows that receive it
// expect these three values repeated in the failure text.
const std::string kInvalidToken =
    Base64(R"({"status":"invalid_token","scope":"https://mail.example.org/","schemes":"bearer"})");
// The final refusal that follows the client's answer to an error challenge.
const std::string kRefused = "v1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n";

// Rows with SASL-IR expect the command line to end with a space followed by the base64 payload.
// Rows without it expect the bare command, a "+ " continuation, then the payload alone on its
// line. Rows with no steps expect the client to refuse from the greeting's capabilities alone,
// listing what the server does offer.
const MechanismCase kMechanismCases[] = {
    {"OAUTHBEARER with the initial response in the command",
     "AUTH=PLAIN AUTH=OAUTHBEARER AUTH=XOAUTH2 SASL-IR",
     AuthMechanism::OAuth2,
     "me@example.org",
     {{"v1 AUTHENTICATE OAUTHBEARER ", kBearer.c_str(), LoggedIn("v1", "")}},
     "logged in"},
    {"OAUTHBEARER after the server's empty continuation",
     "AUTH=OAUTHBEARER AUTH=XOAUTH2",
     AuthMechanism::OAuth2,
     "me@example.org",
     {{"v1 AUTHENTICATE OAUTHBEARER", "", "+ \r\n"}, {"", kBearer.c_str(), LoggedIn("v1", "")}},
     "logged in"},
    {"a user name with = and , is escaped in the GS2 header",
     "AUTH=OAUTHBEARER SASL-IR",
     AuthMechanism::OAuth2,
     "a=b,c",
     {{"v1 AUTHENTICATE OAUTHBEARER ",
       "n,a=a=3Db=2Cc,\x01host=127.0.0.1\x01port=<port>\x01"
       "auth=Bearer ya29.token-1\x01\x01",
       LoggedIn("v1", "")}},
     "logged in"},
    {"XOAUTH2 where OAUTHBEARER is not offered",
     "AUTH=PLAIN AUTH=XOAUTH2 SASL-IR",
     AuthMechanism::OAuth2,
     "me@example.org",
     {{"v1 AUTHENTICATE XOAUTH2 ", kXOAuth2.c_str(), LoggedIn("v1", "")}},
     "logged in"},
    {"XOAUTH2 after the server's empty continuation",
     "AUTH=XOAUTH2",
     AuthMechanism::OAuth2,
     "me@example.org",
     {{"v1 AUTHENTICATE XOAUTH2", "", "+ \r\n"}, {"", kXOAuth2.c_str(), LoggedIn("v1", "")}},
     "logged in"},
    {"a refused token: the challenge's status and scope, answered with \\x01",
     "AUTH=OAUTHBEARER SASL-IR",
     AuthMechanism::OAuth2,
     "me@example.org",
     {{"v1 AUTHENTICATE OAUTHBEARER ", kBearer.c_str(), "+ " + kInvalidToken + "\r\n"}, {"AQ==", "", kRefused}},
     "AUTHENTICATE OAUTHBEARER failed: NO [AUTHENTICATIONFAILED] Authentication failed. (the token was refused: "
     "status invalid_token, scope https://mail.example.org/, schemes bearer)"},
    {"a refused XOAUTH2 token, answered with an empty line",
     "AUTH=XOAUTH2",
     AuthMechanism::OAuth2,
     "me@example.org",
     {{"v1 AUTHENTICATE XOAUTH2", "", "+ \r\n"},
      {"", kXOAuth2.c_str(),
       "+ " + Base64(R"({"status":"400","schemes":"Bearer","scope":"https://mail.google.com/"})") + "\r\n"},
      {"", "", "v1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n"}},
     "AUTHENTICATE XOAUTH2 failed: NO [AUTHENTICATIONFAILED] Invalid credentials (Failure) (the token was refused: "
     "status 400, scope https://mail.google.com/, schemes Bearer)"},
    {"a challenge that is not base64",
     "AUTH=OAUTHBEARER SASL-IR",
     AuthMechanism::OAuth2,
     "me@example.org",
     {{"v1 AUTHENTICATE OAUTHBEARER ", kBearer.c_str(), "+ {\"status\":\"invalid_token\"}\r\n"},
      {"AQ==", "", kRefused}},
     "AUTHENTICATE OAUTHBEARER failed: NO [AUTHENTICATIONFAILED] Authentication failed. (the token was refused; the "
     "server's error challenge is not base64)"},
    {"a challenge that is no JSON object",
     "AUTH=OAUTHBEARER SASL-IR",
     AuthMechanism::OAuth2,
     "me@example.org",
     {{"v1 AUTHENTICATE OAUTHBEARER ", kBearer.c_str(), "+ " + Base64("status=invalid_token") + "\r\n"},
      {"AQ==", "", kRefused}},
     "AUTHENTICATE OAUTHBEARER failed: NO [AUTHENTICATIONFAILED] Authentication failed. (the token was refused; the "
     "server's error challenge is not a JSON object)"},
    {"a second challenge is not answered",
     "AUTH=OAUTHBEARER SASL-IR",
     AuthMechanism::OAuth2,
     "me@example.org",
     {{"v1 AUTHENTICATE OAUTHBEARER ", kBearer.c_str(), "+ " + kInvalidToken + "\r\n"},
      {"AQ==", "", "+ " + kInvalidToken + "\r\n"}},
     "the server <server> sent a challenge AUTHENTICATE OAUTHBEARER does not answer"},
    {"oauth2 where neither mechanism is offered",
     "AUTH=PLAIN SASL-IR",
     AuthMechanism::OAuth2,
     "me@example.org",
     {},
     "the server <server> offers neither AUTHENTICATE OAUTHBEARER nor AUTHENTICATE XOAUTH2; it offers LOGIN, "
     "AUTHENTICATE PLAIN"},
    {"plain where only LOGIN and CRAM-MD5 are offered",
     "AUTH=CRAM-MD5",
     AuthMechanism::Plain,
     "me",
     {},
     "the server <server> does not offer AUTHENTICATE PLAIN; it offers LOGIN, AUTHENTICATE CRAM-MD5"},
    {"login where the server announces LOGINDISABLED",
     "LOGINDISABLED AUTH=PLAIN",
     AuthMechanism::Login,
     "me",
     {},
     "the server <server> does not offer LOGIN (it announces LOGINDISABLED); it offers AUTHENTICATE PLAIN"},
    {"auto where the server offers no way for a password",
     "LOGINDISABLED AUTH=GSSAPI",
     AuthMechanism::Auto,
     "me",
     {},
     "the server <server> offers neither AUTHENTICATE PLAIN nor LOGIN; it offers AUTHENTICATE GSSAPI"},
    {"nothing offered at all",
     "LOGINDISABLED",
     AuthMechanism::Plain,
     "me",
     {},
     "the server <server> does not offer AUTHENTICATE PLAIN; it offers no way to log in"},
    {"plain where LOGIN is offered too",
     "AUTH=PLAIN SASL-IR",
     AuthMechanism::Plain,
     "me",
     {{"v1 AUTHENTICATE PLAIN ", std::string("\0me\0pw", 6), LoggedIn("v1", "")}},
     "logged in"},
    {"login where PLAIN is offered too",
     "AUTH=PLAIN SASL-IR",
     AuthMechanism::Login,
     "me",
     {{"v1 LOGIN \"me\" \"pw\"", "", LoggedIn("v1", "")}},
     "logged in"},
};

class Mechanisms : public testing::TestWithParam<MechanismCase> {};

// Each row scripts the server's side from its steps, then compares the client's outcome string,
// success or failure text, with the row's.
TEST_P(Mechanisms, LogInAsAskedOrSayWhatTheServerOffers)
{
    const MechanismCase& row = GetParam();
    // OAuth2 rows pass the token as the secret, and all others pass "pw". This lets the last check
    // look for the token in the failure text.
    const bool token = row.mechanism == AuthMechanism::OAuth2;
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Greeting(row.capabilities));
        for (const LoginStep& step : row.steps) {
            // A null line means the step only writes. No row in the table uses this, since every
            // sent line is a string.
            if (step.sent != nullptr) {
                // The server's port is known only once it listens, so the placeholder in the
                // payload is filled in while the script runs rather than in the table.
                const std::string payload = Replaced(step.payload, "<port>", std::to_string(server.Port()));
                // An empty payload adds nothing, so the expected line is just the step's own text,
                // which may itself be empty.
                EXPECT_EQ(peer.ReadLine(), step.sent + (payload.empty() ? "" : Base64(payload)));
            }
            // The reply goes out after every step, whether or not a line was read first.
            peer.Write(step.reply);
        }
        // After the last reply the client must send nothing more. For rows without steps, this
        // means the refusal happened before any command.
        EXPECT_FALSE(peer.SendsWithin(100)) << "the client sent more";
    });
    // Stays "logged in" unless Login throws, so success and failure compare the same way.
    std::string outcome = "logged in";
    // Open until the script has checked that nothing more came.
    imap::ImapConnection connection(server.Settings());
    try {
        // The third argument forces a mechanism. For Auto rows the client picks one from the
        // greeting.
        connection.Login(row.user, token ? kToken : "pw", row.mechanism);
    } catch (const std::exception& failure) {
        // Any exception's text counts, so refusals made from the greeting and those from the
        // server's answers are compared alike.
        outcome = failure.what();
    }
    // Finish runs before the comparison, so the script's checks on what was sent have run.
    server.Finish();
    EXPECT_EQ(outcome, Replaced(row.outcome, "<server>", "127.0.0.1:" + std::to_string(server.Port())));
    // No outcome, success or failure, may carry the token. This covers the challenge texts that
    // echo status and scope.
    EXPECT_EQ(outcome.find(kToken), std::string::npos);
}

// TestName turns each row's description into the parameterized test's name.
INSTANTIATE_TEST_SUITE_P(ImapConnection, Mechanisms, testing::ValuesIn(kMechanismCases),
                         [](const testing::TestParamInfo<MechanismCase>& info) { return TestName(info.param.why); });

TEST(ImapConnection, RequiresStartTlsOfAServerThatDoesNotOfferIt)
{
    // The greeting lacks STARTTLS, so a client told to require STARTTLS must give up rather than
    // go on in plaintext.
    ScriptedServer server([](Peer& peer) { peer.Write(Greeting("AUTH=PLAIN")); });
    try {
        // The constructor connects and negotiates TLS itself, so the refusal is thrown while
        // constructing and no connection object exists afterwards.
        imap::ImapConnection connection(server.Settings(imap::TlsMode::StartTls));
        ADD_FAILURE() << "a plaintext connection was made";
    } catch (const imap::ConnectionError& e) {
        // Only the phrase is matched, so the rest of the message, such as the server's address,
        // may vary.
        EXPECT_NE(std::string(e.what()).find("does not offer STARTTLS"), std::string::npos) << e.what();
    }
    server.Finish();
}

TEST(ImapConnection, RefusesDataSentAlongWithTheStartTlsAnswer)
{
    ScriptedServer server([](Peer& peer) {
        peer.Write(Greeting("STARTTLS"));
        EXPECT_EQ(peer.ReadLine(), "v1 STARTTLS");
        // The OK and a forged untagged line arrive in one write. Bytes received after the OK but
        // before the TLS handshake did not come through TLS, so a client that read them afterwards
        // would take plaintext for part of the encrypted session.
        peer.Write("v1 OK Begin TLS negotiation now.\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] forged\r\n");
    });
    try {
        imap::ImapConnection connection(server.Settings(imap::TlsMode::StartTls));
        ADD_FAILURE() << "the connection went on";
    } catch (const imap::ConnectionError& e) {
        // The connection must fail with this reason rather than start TLS with the extra line
        // still buffered.
        EXPECT_NE(std::string(e.what()).find("sent data after accepting STARTTLS"), std::string::npos) << e.what();
    }
    server.Finish();
}

// Under LITERAL- a message of up to 4096 bytes goes without waiting, a larger one waits for "+";
// bare LF is sent as CRLF and counted so in the literal's length; results come back in order.
TEST(ImapConnection, AppendsWithTheLiteralsTheServerAllows)
{
    // Three bare LFs and one CRLF, 23 bytes in all.
    const std::string small = "Subject: a\n\nline\r\nlast\n";
    // Each bare LF gains a CR and the existing CRLF stays as it is: 23 + 3 = 26 bytes, and the
    // literal's length counts these 26.
    const std::string smallSent = "Subject: a\r\n\r\nline\r\nlast\r\n";
    // 5000 bytes is over the 4096 that LITERAL- allows as a non-synchronizing literal, so this
    // message must wait for "+".
    const std::string large(5000, 'x');
    ScriptedServer server([&](Peer& peer) {
        // A PREAUTH greeting advertising LITERAL-. No login is needed before APPEND.
        peer.Write(Preauthenticated("LITERAL-"));
        // The UTF-8 mailbox name goes out in modified UTF-7, the flags in parentheses, and the
        // internal date given in seconds as a quoted IMAP date-time. "{26+}" marks a literal sent
        // without waiting.
        EXPECT_EQ(peer.ReadLine(), "v1 APPEND \"Gr&APY-\" (\\Seen $Forwarded) \"05-Jan-2004 10:00:00 +0000\" {" +
                                       std::to_string(smallSent.size()) + "+}");
        // The literal's 26 bytes plus the CRLF that ends the command.
        EXPECT_EQ(peer.ReadBytes(smallSent.size() + 2), smallSent + "\r\n");
        // The second APPEND is sent before the first is answered, with a synchronizing "{5000}"
        // that has no "+".
        EXPECT_EQ(peer.ReadLine(), "v2 APPEND \"INBOX\" {5000}");
        // A short wait with nothing arriving shows the client holds the large literal until the
        // server's continuation.
        EXPECT_FALSE(peer.SendsWithin(200)) << "the literal came before the continuation";
        // v1's refusal and v2's continuation come in one write. The client must file the NO under
        // the first message while still waiting to send the second.
        peer.Write("v1 NO [OVERQUOTA] Quota exceeded\r\n+ Ready for literal data\r\n");
        // 5000 bytes of message plus the CRLF ending the command.
        EXPECT_EQ(peer.ReadBytes(5002), large + "\r\n");
        // The untagged EXISTS is skipped. In APPENDUID, 7 is the mailbox's UIDVALIDITY and 42 the
        // new message's UID.
        peer.Write("* 1 EXISTS\r\nv2 OK [APPENDUID 7 42] Append completed.\r\n");
    });
    imap::ImapConnection connection(server.Settings());
    // Each message lists mailbox, bytes, flags and internal date in seconds; nullopt sends no
    // date.
    const std::vector<imap::AppendMessage> messages = {
        {"Gr\xc3\xb6", small, {"\\Seen", "$Forwarded"}, 1073296800},
        {"INBOX", large, {}, std::nullopt},
    };
    // The default limits allow both messages in flight, which the script relies on to see the
    // second command before answering the first.
    const std::vector<imap::AppendResult> results = connection.Append(messages);
    server.Finish();
    ASSERT_EQ(results.size(), 2u);
    // A NO stores nothing, but the message still gets its own result with status, code and text.
    EXPECT_FALSE(results[0].stored);
    EXPECT_EQ(results[0].status, "NO");
    EXPECT_EQ(results[0].code, "OVERQUOTA");
    EXPECT_EQ(results[0].text, "Quota exceeded");
    EXPECT_TRUE(results[1].stored);
    // The UID comes from the APPENDUID code of the OK.
    EXPECT_EQ(results[1].uid, 42u);
}

TEST(ImapConnection, KeepsNoMoreMessagesInFlightThanAllowed)
{
    // Ten messages against a window of three, so the client must wait for answers several times.
    constexpr std::size_t kMessages = 10;
    constexpr std::size_t kInFlight = 3;
    std::size_t mostInFlight = 0;
    bool sentBeyondTheBound = false;
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Preauthenticated("LITERAL+"));
        std::vector<std::string> tags;
        std::size_t answered = 0;
        // Each pass reads one APPEND line and its literal. Answers are written only when three are
        // outstanding.
        for (std::size_t received = 0; received < kMessages; ++received) {
            const std::string line = peer.ReadLine();
            // The tag is everything before the first space of the command line.
            tags.push_back(line.substr(0, line.find(' ')));
            // stoul reads the digits after the last '{' and stops at '+'. Two more bytes are read
            // for the CRLF that ends the command.
            peer.ReadBytes(std::stoul(line.substr(line.rfind('{') + 1)) + 2);
            // The highest count seen of commands sent but not yet answered.
            mostInFlight = std::max(mostInFlight, tags.size() - answered);
            // With three outstanding, the client must send nothing until the oldest is answered.
            // That answer opens room for exactly one more.
            if (tags.size() - answered == kInFlight) {
                sentBeyondTheBound |= peer.SendsWithin(100);
                peer.Write(tags[answered++] + " OK stored\r\n");
            }
        }
        // After the tenth command, the remaining unanswered commands are answered in the order
        // sent.
        while (answered < tags.size()) {
            peer.Write(tags[answered++] + " OK stored\r\n");
        }
    });
    imap::ImapConnection connection(server.Settings());
    const std::string message = "Subject: s\r\n\r\nbody\r\n";
    const std::vector<imap::AppendMessage> messages(kMessages, imap::AppendMessage{"INBOX", message, {}, std::nullopt});
    imap::AppendLimits limits;
    limits.maxMessagesInFlight = kInFlight;
    const std::vector<imap::AppendResult> results = connection.Append(messages, limits);
    server.Finish();
    // Equality also shows the client fills the window rather than sending one message at a time.
    EXPECT_EQ(mostInFlight, kInFlight);
    EXPECT_FALSE(sentBeyondTheBound);
    ASSERT_EQ(results.size(), kMessages);
    for (const imap::AppendResult& result : results) {
        EXPECT_TRUE(result.stored);
    }
}

// One APPEND command as the scripted server reads it: the command line up to the first literal, then
// each literal with what follows it up to the next literal or the command's end.
struct ReadAppend {
    // The tag as sent, which the script uses to answer this command.
    std::string tag;
    std::string head;                   // "APPEND mailbox (flags) date", up to the first literal
    std::vector<std::string> between;   // what precedes each further literal: " (flags) date"
    std::vector<std::string> literals;  // each without its CRLF conversion undone
};

// Reads the command line, then for each literal its exact byte count, then the rest of the line
// that follows. An empty rest means the CRLF that ends the command came right after the last
// literal.
ReadAppend ReadAppendCommand(Peer& peer)
{
    ReadAppend command;
    std::string line = peer.ReadLine();
    command.tag = line.substr(0, line.find(' '));
    // The head is the text between the tag's space and the last " {". For example, "v3 APPEND
    // \"INBOX\" {2+}" gives tag "v3" and head "APPEND \"INBOX\"".
    command.head = line.substr(command.tag.size() + 1, line.rfind(" {") - command.tag.size() - 1);
    for (;;) {
        const std::size_t open = line.rfind('{');
        // stoul stops at '+' or '}', so both kinds of literal give their length. The bytes are
        // read without the CRLF, which the next ReadLine takes.
        command.literals.push_back(peer.ReadBytes(std::stoul(line.substr(open + 1))));
        line = peer.ReadLine();
        if (line.empty()) {
            return command;
        }
        // The text before the next literal, holding that message's flags and date if it has any.
        command.between.push_back(line.substr(0, line.rfind(" {")));
    }
}

TEST(ImapConnection, SendsAMailboxsConsecutiveMessagesInOneCommandWhenTheServerOffersMultiappend)
{
    std::vector<ReadAppend> commands;
    // The APPENDUID UID sets the server gives per command, as a range, a single UID and a list.
    // The client expands them into one UID per message, in order.
    const std::vector<std::string> uidSets = {"10:11", "12", "4,8"};
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Preauthenticated("LITERAL+ MULTIAPPEND"));
        for (const std::string& uids : uidSets) {
            commands.push_back(ReadAppendCommand(peer));
            // Each command is answered only after all of its literals have been read.
            peer.Write(commands.back().tag + " OK [APPENDUID 7 " + uids + "] Append completed.\r\n");
        }
    });
    imap::ImapConnection connection(server.Settings());
    const std::vector<imap::AppendMessage> messages = {
        {"INBOX", "a\n", {"\\Seen"}, 1073296800},    {"INBOX", "b\n", {}, std::nullopt},
        {"INBOX", "c\n", {"$label1"}, std::nullopt}, {"Work", "d\r\n", {}, std::nullopt},
        {"Work", "e\n", {"\\Flagged"}, 1073296800},
    };
    // A command carries no more messages than may be in flight: INBOX's three go in two commands.
    imap::AppendLimits limits;
    // With two messages allowed in flight, INBOX's three are split two and one. Work's two go
    // together because they are consecutive and name the same mailbox.
    limits.maxMessagesInFlight = 2;
    const std::vector<imap::AppendResult> results = connection.Append(messages, limits);
    server.Finish();
    ASSERT_EQ(commands.size(), 3u);
    // The first message's flags and date go in the head. The second message has neither, so the
    // text before its literal is empty.
    EXPECT_EQ(commands[0].head, "APPEND \"INBOX\" (\\Seen) \"05-Jan-2004 10:00:00 +0000\"");
    EXPECT_EQ(commands[0].between, std::vector<std::string>{""});
    EXPECT_EQ(commands[0].literals, (std::vector<std::string>{"a\r\n", "b\r\n"}));
    // The flags are sent but no date, because the internal date is nullopt.
    EXPECT_EQ(commands[1].head, "APPEND \"INBOX\" ($label1)");
    EXPECT_EQ(commands[1].literals, std::vector<std::string>{"c\r\n"});
    // The Work group's first message has no flags or date. Only the second message's part carries
    // them.
    EXPECT_EQ(commands[2].head, "APPEND \"Work\"");
    EXPECT_EQ(commands[2].between, std::vector<std::string>{" (\\Flagged) \"05-Jan-2004 10:00:00 +0000\""});
    // "d\r\n" was already CRLF and stays three bytes. "e\n" becomes "e\r\n".
    EXPECT_EQ(commands[2].literals, (std::vector<std::string>{"d\r\n", "e\r\n"}));
    // "10:11" yields 10 and 11, "12" yields 12, and "4,8" yields 4 and 8. Together they give five
    // UIDs for five messages.
    const std::vector<std::optional<std::uint32_t>> uids = {10u, 11u, 12u, 4u, 8u};
    ASSERT_EQ(results.size(), uids.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_TRUE(results[i].stored) << i;
        EXPECT_EQ(results[i].uid, uids[i]) << i;
    }
}

TEST(ImapConnection, SendsTheMessagesOfARefusedGroupAgainOneByOneForTheirOwnResults)
{
    std::vector<ReadAppend> singles;
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Preauthenticated("LITERAL+ MULTIAPPEND"));
        const ReadAppend group = ReadAppendCommand(peer);
        // The server's default limits allow all three INBOX messages in one MULTIAPPEND.
        EXPECT_EQ(group.literals.size(), 3u);
        // The whole command is refused for one of its messages: none of them was stored.
        peer.Write(group.tag + " NO [LIMIT] Mail size is larger than the maximum size\r\n");
        // The client sends each message of the refused group again, alone, to learn which one the
        // server refuses.
        for (int i = 0; i < 3; ++i) {
            singles.push_back(ReadAppendCommand(peer));
            // Only the 100-byte message is over ten bytes. "a\r\n" and "c\r\n" are three each.
            const bool large = singles.back().literals.front().size() > 10;
            peer.Write(singles.back().tag + (large ? " NO [LIMIT] Mail size is larger than the maximum size\r\n"
                                                   : " OK [APPENDUID 7 " + std::to_string(i + 1) + "] done\r\n"));
        }
    });
    imap::ImapConnection connection(server.Settings());
    const std::string large(100, 'x');
    const std::vector<imap::AppendMessage> messages = {
        {"INBOX", "a\r\n", {}, std::nullopt},
        {"INBOX", large, {}, std::nullopt},
        {"INBOX", "c\r\n", {}, std::nullopt},
    };
    const std::vector<imap::AppendResult> results = connection.Append(messages);
    server.Finish();
    ASSERT_EQ(singles.size(), 3u);
    for (const ReadAppend& single : singles) {
        // Each retry carries exactly one literal.
        EXPECT_EQ(single.literals.size(), 1u);
    }
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].stored);
    EXPECT_EQ(results[0].uid, 1u);
    // Only the large message ends refused, with the code and text of its own single-message
    // answer.
    EXPECT_FALSE(results[1].stored);
    EXPECT_EQ(results[1].code, "LIMIT");
    EXPECT_EQ(results[1].text, "Mail size is larger than the maximum size");
    EXPECT_TRUE(results[2].stored);
    EXPECT_EQ(results[2].uid, 3u);
}

// The connection lost part-way: the results that came before stay known, by the index of their
// message; a message whose group was refused and whose own result never came has none.
TEST(ImapConnection, ResultsThatCameBeforeTheConnectionWasLostAreKept)
{
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Preauthenticated("LITERAL+ MULTIAPPEND"));
        // "Other" is a different mailbox, so its message goes alone. Both commands are read before
        // any answer, so both are in flight.
        const ReadAppend other = ReadAppendCommand(peer);
        const ReadAppend group = ReadAppendCommand(peer);
        EXPECT_EQ(group.literals.size(), 2u);
        // Message 0 gets its result from its own command: UID 5.
        peer.Write(other.tag + " OK [APPENDUID 9 5] done\r\n");
        peer.Write(group.tag + " NO [LIMIT] Mail size is larger than the maximum size\r\n");
        // After the group's NO, the client retries the INBOX messages singly. The first retry is
        // answered with UID 1.
        const ReadAppend first = ReadAppendCommand(peer);
        peer.Write(first.tag + " OK [APPENDUID 7 1] done\r\n");
        // The script ends after reading the second retry without answering it, which ends the
        // conversation.
        ReadAppendCommand(peer);  // and the connection goes before its answer
    });
    imap::ImapConnection connection(server.Settings());
    const std::vector<imap::AppendMessage> messages = {
        {"Other", "c\r\n", {}, std::nullopt},
        {"INBOX", "a\r\n", {}, std::nullopt},
        {"INBOX", "b\r\n", {}, std::nullopt},
    };
    // The third Append argument gets one slot per message, filled as results arrive, even when
    // Append later throws.
    std::vector<std::optional<imap::AppendResult>> received;
    // The empty braces give default limits. The lost connection surfaces as ConnectionError.
    EXPECT_THROW(connection.Append(messages, {}, &received), imap::ConnectionError);
    server.Finish();
    ASSERT_EQ(received.size(), 3u);
    ASSERT_TRUE(received[0] && received[1]);
    EXPECT_TRUE(received[0]->stored);
    EXPECT_EQ(received[0]->uid, 5u);
    EXPECT_TRUE(received[1]->stored);
    EXPECT_EQ(received[1]->uid, 1u);
    // The last message's group was refused and its own retry got no answer, so its slot stays
    // empty.
    EXPECT_FALSE(received[2]);
}

TEST(ImapConnection, RefusesFlagsThatAreNoAtomsBeforeSendingAnything)
{
    ScriptedServer server([](Peer& peer) {
        peer.Write(Preauthenticated("LITERAL+"));
        // Nothing may arrive, not even the first message whose flag is a valid atom.
        EXPECT_FALSE(peer.SendsWithin(200));
    });
    imap::ImapConnection connection(server.Settings());
    const std::vector<imap::AppendMessage> messages = {{"INBOX", "a\r\n", {"$ok"}, std::nullopt},
                                                       {"INBOX", "b\r\n", {"two words"}, std::nullopt}};
    // The flags of every message are checked before the first command goes out.
    EXPECT_THROW(connection.Append(messages), std::invalid_argument);
    server.Finish();
}

TEST(ImapConnection, AServerThatClosesDuringAppendIsAConnectionError)
{
    ScriptedServer server([](Peer& peer) {
        peer.Write(Preauthenticated("LITERAL+"));
        // Only the command line is read. Because of LITERAL+, the client may already be sending
        // the literal.
        peer.ReadLine();
        // An untagged BYE in place of the APPEND's answer ends the session.
        peer.Write("* BYE Shutting down\r\n");
    });
    imap::ImapConnection connection(server.Settings());
    const std::vector<imap::AppendMessage> messages = {{"INBOX", "a\r\n", {}, std::nullopt}};
    // A BYE during the command is a lost connection for the caller, not a refused message.
    EXPECT_THROW(connection.Append(messages), imap::ConnectionError);
    server.Finish();
}

}  // namespace

TEST(ImapConnection, ExaminesAndFetchesHeadersSizesAndMessagesByUid)
{
    const std::string header = "Subject: a\r\n\r\n";
    const std::string message = header + "body\r\n";
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Greeting("AUTH=CRAM-MD5"));
        EXPECT_EQ(peer.ReadLine(), "v1 LOGIN \"u\" \"p\"");
        peer.Write(LoggedIn("v1", ""));
        EXPECT_EQ(peer.ReadLine(), "v2 EXAMINE \"Empty\"");
        // There is no UIDNEXT code, so the status reports none.
        peer.Write("* 0 EXISTS\r\n* 0 RECENT\r\nv2 OK [READ-ONLY] done\r\n");
        EXPECT_EQ(peer.ReadLine(), "v3 EXAMINE \"Work\"");
        peer.Write("* FLAGS (\\Seen)\r\n* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 12] next\r\n"
                   "v3 OK [READ-ONLY] done\r\n");
        // Tag v4 follows v3, so FetchHeaders with a count of zero on the Empty mailbox sent no
        // command at all.
        EXPECT_EQ(peer.ReadLine(), "v4 UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER])");
        // Items in any order, the header as a literal or a quoted string, and an unsolicited
        // FETCH of flags alone, which is no message of the answer.
        peer.Write("* 1 FETCH (UID 4 RFC822.SIZE " + std::to_string(message.size()) + " BODY[HEADER] {" +
                   std::to_string(header.size()) + "}\r\n" + header + ")\r\n");
        // Items may come in any order and the header may be a quoted string. The FETCH carrying
        // only FLAGS has no UID, and the client drops it.
        peer.Write("* 2 FETCH (BODY[HEADER] \"X: y\" UID 9 RFC822.SIZE 120)\r\n* 3 FETCH (FLAGS (\\Seen))\r\n");
        peer.Write("v4 OK done\r\n");
        // BODY.PEEK fetches the whole message without setting \Seen.
        EXPECT_EQ(peer.ReadLine(), "v5 UID FETCH 4 (UID RFC822.SIZE BODY.PEEK[])");
        peer.Write("* 1 FETCH (UID 4 BODY[] {" + std::to_string(message.size()) + "}\r\n" + message + ")\r\n");
        peer.Write("v5 OK done\r\n");
        EXPECT_EQ(peer.ReadLine(), "v6 UID FETCH 5 (UID RFC822.SIZE BODY.PEEK[])");
        // An OK with no FETCH data means no message has that UID, so the call gives nullopt.
        peer.Write("v6 OK nothing\r\n");
        // Past the last UID the range still names the last message, which is none of those asked for.
        EXPECT_EQ(peer.ReadLine(), "v7 UID FETCH 10:* (UID RFC822.SIZE BODY.PEEK[HEADER])");
        // Message 3 has UID 9, below the range's start of 10. It came only because "10:*" still
        // names the last message, and the client drops it.
        peer.Write("* 3 FETCH (UID 9 RFC822.SIZE 120 BODY[HEADER] \"X: y\")\r\n");
        peer.Write("* 4 FETCH (UID 11 RFC822.SIZE 5 BODY[HEADER] \"Z: 1\")\r\nv7 OK done\r\n");
        EXPECT_EQ(peer.ReadLine(), "v8 EXAMINE \"Gone\"");
        peer.Write("v8 NO [NONEXISTENT] Mailbox doesn't exist\r\n");
    });
    imap::ImapConnection connection(server.Settings());
    connection.Login("u", "p");

    const imap::MailboxStatus empty = connection.Examine("Empty");
    EXPECT_EQ(empty.messages, 0u);
    // No UIDNEXT was sent for Empty, so the field stays empty rather than zero.
    EXPECT_EQ(empty.uidNext, std::nullopt);
    // A count of zero returns an empty list without a round trip.
    EXPECT_TRUE(connection.FetchHeaders(0).empty());
    const imap::MailboxStatus work = connection.Examine("Work");
    ASSERT_EQ(work.messages, 3u);
    EXPECT_EQ(work.uidValidity, 7u);
    EXPECT_EQ(work.uidNext, 12u);
    // Three messages on the server but two headers, because the FLAGS-only FETCH is not a header.
    const std::vector<imap::FetchedHeader> headers = connection.FetchHeaders(3);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].uid, 4u);
    EXPECT_EQ(headers[0].size, message.size());
    // The literal's bytes, blank line included, come back unchanged.
    EXPECT_EQ(headers[0].header, header);
    EXPECT_EQ(headers[1].uid, 9u);
    EXPECT_EQ(headers[1].size, 120u);
    EXPECT_EQ(headers[1].header, "X: y");
    EXPECT_EQ(connection.FetchMessage(4), message);
    // UID 5 got no FETCH in the answer.
    EXPECT_EQ(connection.FetchMessage(5), std::nullopt);
    // The second argument is the lowest UID wanted, sent as the range's start.
    const std::vector<imap::FetchedHeader> later = connection.FetchHeaders(4, 10);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].uid, 11u);
    // EXAMINE's NO surfaces as CommandError.
    EXPECT_THROW(connection.Examine("Gone"), imap::CommandError);
    server.Finish();
}

namespace {

// The UIDNEXT an opening told, else one past the last message's UID; and whether the session is
// read-only, as EXAMINE always is and a SELECT may be.
TEST(ImapConnection, LearnsTheNextUidWhereTheOpeningDidNotTellIt)
{
    ScriptedServer server([](Peer& peer) {
        peer.Write(Greeting("AUTH=CRAM-MD5"));
        EXPECT_EQ(peer.ReadLine(), "v1 LOGIN \"u\" \"p\"");
        peer.Write(LoggedIn("v1", ""));
        EXPECT_EQ(peer.ReadLine(), "v2 SELECT \"Told\"");
        // Told gives UIDNEXT itself and is opened read-write.
        peer.Write("* 2 EXISTS\r\n* OK [UIDNEXT 12] next\r\nv2 OK [READ-WRITE] done\r\n");
        EXPECT_EQ(peer.ReadLine(), "v3 SELECT \"Empty\"");
        // SELECT may be answered READ-ONLY. With no messages and no UIDNEXT, the next UID is 1
        // without asking the server, so the next tag, v4, goes to EXAMINE.
        peer.Write("* 0 EXISTS\r\nv3 OK [READ-ONLY] done\r\n");
        EXPECT_EQ(peer.ReadLine(), "v4 EXAMINE \"Held\"");
        // EXAMINE is answered with no READ-ONLY code, yet the session is still read-only. Three
        // messages and no UIDNEXT make the client ask for the last UID.
        peer.Write("* 3 EXISTS\r\nv4 OK done\r\n");
        EXPECT_EQ(peer.ReadLine(), "v5 UID FETCH * (UID)");
        // An unsolicited FETCH of another message's flags may come along.
        peer.Write("* 1 FETCH (FLAGS (\\Seen))\r\n* 3 FETCH (UID 41)\r\nv5 OK done\r\n");
        EXPECT_EQ(peer.ReadLine(), "v6 EXAMINE \"Silent\"");
        peer.Write("* 1 EXISTS\r\nv6 OK [READ-ONLY] done\r\n");
        EXPECT_EQ(peer.ReadLine(), "v7 UID FETCH * (UID)");
        // No FETCH came back, so the next UID cannot be learned and UidNext gives nullopt.
        peer.Write("v7 OK nothing\r\n");
        EXPECT_FALSE(peer.SendsWithin(100)) << "the client sent more";
    });
    imap::ImapConnection connection(server.Settings());
    connection.Login("u", "p");
    const imap::MailboxStatus told = connection.Select("Told");
    // READ-WRITE in the SELECT's answer leaves the session writable.
    EXPECT_FALSE(told.readOnly);
    EXPECT_EQ(connection.UidNext(told), 12u);
    const imap::MailboxStatus empty = connection.Select("Empty");
    EXPECT_TRUE(empty.readOnly);
    EXPECT_EQ(connection.UidNext(empty), 1u);
    const imap::MailboxStatus held = connection.Examine("Held");
    EXPECT_TRUE(held.readOnly);
    EXPECT_EQ(connection.UidNext(held), 42u);
    // Silent has a message but its UID never came, so nothing is derived.
    EXPECT_EQ(connection.UidNext(connection.Examine("Silent")), std::nullopt);
    server.Finish();
}

struct LeaveCase {
    // The case's name in gtest's output and test name.
    const char* name;
    // The capabilities the login's answer announces. UNSELECT among them decides which command
    // leaves the mailbox.
    const char* capabilities;
    const char* command;  // what leaves the mailbox
};

// Prints the row by name when a case fails.
void PrintTo(const LeaveCase& row, std::ostream* out) { *out << row.name; }

class LeaveReadOnlyMailbox : public testing::TestWithParam<LeaveCase> {};

TEST_P(LeaveReadOnlyMailbox, WithUnselectWhereOfferedElseWithClose)
{
    const LeaveCase& row = GetParam();
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Greeting("AUTH=CRAM-MD5"));
        EXPECT_EQ(peer.ReadLine(), "v1 LOGIN \"u\" \"p\"");
        // The login's answer sets the capabilities that the leave command depends on.
        peer.Write(LoggedIn("v1", row.capabilities));
        EXPECT_EQ(peer.ReadLine(), "v2 EXAMINE \"INBOX\"");
        peer.Write("* 0 EXISTS\r\nv2 OK [READ-ONLY] done\r\n");
        // UNSELECT when offered, else CLOSE. CLOSE is only sent for a mailbox held read-only,
        // where it removes no messages.
        EXPECT_EQ(peer.ReadLine(), std::string("v3 ") + row.command);
        peer.Write("v3 OK done\r\n");
    });
    imap::ImapConnection connection(server.Settings());
    connection.Login("u", "p");
    connection.Examine("INBOX");
    // Ends the selection of the examined INBOX.
    connection.LeaveReadOnlyMailbox();
    server.Finish();
}

INSTANTIATE_TEST_SUITE_P(ImapConnection, LeaveReadOnlyMailbox,
                         testing::Values(LeaveCase{"UnselectOffered", "LITERAL+ UNSELECT", "UNSELECT"},
                                         LeaveCase{"NoUnselect", "LITERAL+", "CLOSE"}),
                         [](const testing::TestParamInfo<LeaveCase>& info) { return std::string(info.param.name); });

struct MailboxNameCase {
    // The printed name of the row.
    const char* why;
    // The capabilities of the greeting and of the login answer. ENABLE is sent only when
    // UTF8=ACCEPT is among them.
    const char* capabilities;
    const char* enabled;   // the untagged answer to ENABLE; nullptr when no ENABLE is to come
    const char* wireName;  // the name as the commands carry it, and as LIST gives it back
};

// Prints the row's description when a case fails.
void PrintTo(const MailboxNameCase& row, std::ostream* out) { *out << row.why; }

class MailboxNames : public testing::TestWithParam<MailboxNameCase> {};

// "Größe": UTF-8 once the server has enabled UTF8=ACCEPT, else modified UTF-7, in every command
// that names a mailbox, and read back from LIST in the same form.
TEST_P(MailboxNames, NamesMailboxesInTheFormTheServerEnabled)
{
    const MailboxNameCase& row = GetParam();
    const std::string wire = row.wireName;
    const std::string message = "Subject: s\r\n\r\nbody\r\n";
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Greeting(row.capabilities));
        EXPECT_EQ(peer.ReadLine(), "v1 LOGIN \"u\" \"p\"");
        peer.Write(LoggedIn("v1", row.capabilities));
        // Tags count up from 2 because v1 was the LOGIN.
        std::size_t tag = 2;
        // Checks the client's next command and returns its tag, which each answer below is built
        // on.
        const auto expect = [&](const std::string& command) {
            const std::string sent = "v" + std::to_string(tag++);
            EXPECT_EQ(peer.ReadLine(), sent + " " + command);
            return sent;
        };
        // An empty string still sends ENABLE, but no ENABLED line comes back, so the client keeps
        // modified UTF-7.
        if (row.enabled != nullptr) {
            peer.Write(std::string(row.enabled) + expect("ENABLE UTF8=ACCEPT") + " OK enabled\r\n");
        }
        // LIST gives back the name in the same wire form, which the client decodes to UTF-8.
        peer.Write("* LIST () \"/\" " + wire + "\r\n" + expect("LIST \"\" \"*\"") + " OK done\r\n");
        // The decoded name, given back to CreateMailbox, must go out in the wire form again.
        peer.Write(expect("CREATE " + wire) + " OK done\r\n");
        peer.Write(expect("SUBSCRIBE " + wire) + " OK done\r\n");
        peer.Write("* 0 EXISTS\r\n" + expect("EXAMINE " + wire) + " OK done\r\n");
        peer.Write("* 0 EXISTS\r\n" + expect("SELECT " + wire) + " OK done\r\n");
        // The mailbox name precedes a non-synchronizing literal, because LITERAL+ is offered in
        // every row.
        const std::string append = expect("APPEND " + wire + " {" + std::to_string(message.size()) + "+}");
        EXPECT_EQ(peer.ReadBytes(message.size() + 2), message + "\r\n");
        peer.Write(append + " OK stored\r\n");
    });
    imap::ImapConnection connection(server.Settings());
    connection.Login("u", "p");
    const std::vector<imap::MailboxEntry> listed = connection.ListMailboxes();
    ASSERT_EQ(listed.size(), 1u);
    // The name was decoded in every row, from UTF-8 or from modified UTF-7.
    EXPECT_TRUE(listed[0].nameDecoded);
    EXPECT_EQ(listed[0].name, "Gr\xc3\xb6\xc3\x9f"
                              "e");
    // CreateMailbox also sends the SUBSCRIBE the script reads next.
    connection.CreateMailbox(listed[0].name);
    connection.Examine(listed[0].name);
    connection.Select(listed[0].name);
    const std::vector<imap::AppendMessage> messages = {{listed[0].name, message, {}, std::nullopt}};
    EXPECT_TRUE(connection.Append(messages).at(0).stored);
    server.Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Utf8Accept, MailboxNames,
    testing::Values(MailboxNameCase{"UTF8=ACCEPT enabled", "LITERAL+ ENABLE UTF8=ACCEPT", "* ENABLED UTF8=ACCEPT\r\n",
                                    "\"Gr\xc3\xb6\xc3\x9f"
                                    "e\""},
                    MailboxNameCase{"not offered", "LITERAL+ ENABLE", nullptr, "\"Gr&APYA3w-e\""},
                    MailboxNameCase{"offered but not enabled", "LITERAL+ ENABLE UTF8=ACCEPT", "", "\"Gr&APYA3w-e\""}),
    [](const testing::TestParamInfo<MailboxNameCase>& info) {
        // Names by index, so the three rows are "Enabled", "NotOffered" and
        // "OfferedButNotEnabled".
        return std::string(info.index == 0 ? "Enabled" : info.index == 1 ? "NotOffered" : "OfferedButNotEnabled");
    });

// Under UTF8=ACCEPT a name with a line break cannot be a quoted string: it goes as a literal, which
// without LITERAL+ waits for the server's continuation, in APPEND before the message's literal too.
TEST(ImapConnection, SendsAUtf8NameAQuotedStringCannotCarryAsALiteral)
{
    // A three-byte name holding a line break, which a quoted string cannot hold.
    const std::string name = "a\nb";
    const std::string message = "Subject: s\r\n\r\nbody\r\n";
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Greeting("ENABLE UTF8=ACCEPT"));
        EXPECT_EQ(peer.ReadLine(), "v1 LOGIN \"u\" \"p\"");
        peer.Write(LoggedIn("v1", "ENABLE UTF8=ACCEPT"));
        // ENABLE is sent after login because the server offers both ENABLE and UTF8=ACCEPT.
        EXPECT_EQ(peer.ReadLine(), "v2 ENABLE UTF8=ACCEPT");
        peer.Write("* ENABLED UTF8=ACCEPT\r\nv2 OK enabled\r\n");
        // There is no LITERAL+, so the name's literal is synchronizing.
        EXPECT_EQ(peer.ReadLine(), "v3 CREATE {3}");
        EXPECT_FALSE(peer.SendsWithin(200)) << "the literal came before the continuation";
        peer.Write("+ go on\r\n");
        // The three name bytes and the CRLF ending the command.
        EXPECT_EQ(peer.ReadBytes(name.size() + 2), name + "\r\n");
        peer.Write("v3 OK done\r\n");
        EXPECT_EQ(peer.ReadLine(), "v4 SUBSCRIBE {3}");
        EXPECT_FALSE(peer.SendsWithin(200)) << "the literal came before the continuation";
        peer.Write("+ go on\r\n");
        EXPECT_EQ(peer.ReadBytes(name.size() + 2), name + "\r\n");
        peer.Write("v4 OK done\r\n");
        // In APPEND the name's literal comes first. Each of the two literals waits for its own
        // continuation.
        EXPECT_EQ(peer.ReadLine(), "v5 APPEND {3}");
        EXPECT_FALSE(peer.SendsWithin(200)) << "the literal came before the continuation";
        peer.Write("+ go on\r\n");
        // Only the name's bytes: the rest of the command line follows them.
        EXPECT_EQ(peer.ReadBytes(name.size()), name);
        // The message literal's length, 20, without a "+", because it too must wait.
        EXPECT_EQ(peer.ReadLine(), " {" + std::to_string(message.size()) + "}");
        EXPECT_FALSE(peer.SendsWithin(200)) << "the message came before the continuation";
        peer.Write("+ go on\r\n");
        // 20 bytes of message plus the CRLF ending the command.
        EXPECT_EQ(peer.ReadBytes(message.size() + 2), message + "\r\n");
        peer.Write("v5 OK stored\r\n");
    });
    imap::ImapConnection connection(server.Settings());
    connection.Login("u", "p");
    connection.CreateMailbox(name);
    const std::vector<imap::AppendMessage> messages = {{name, message, {}, std::nullopt}};
    EXPECT_TRUE(connection.Append(messages).at(0).stored);
    server.Finish();
}

}  // namespace

namespace {

// A conversation of one command: the greeting (logged in already, with capabilities that spare a
// CAPABILITY command), an EXAMINE of INBOX where the command needs a mailbox, then the command line
// checked and answered with the lines given; the call is the client's side.
template <typename Call>
auto AnswerOneCommand(const std::string& command, const std::string& answer, Call call, bool examined = false)
{
    // PREAUTH with LITERAL+ and NAMESPACE. This lets the one command under test run without a
    // login.
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Preauthenticated("LITERAL+ NAMESPACE"));
        // When the command needs a mailbox, EXAMINE takes v1 and the command takes v2.
        const std::string tag = examined ? "v2" : "v1";
        if (examined) {
            EXPECT_EQ(peer.ReadLine(), "v1 EXAMINE \"INBOX\"");
            peer.Write("* 1 EXISTS\r\nv1 OK [READ-ONLY] done\r\n");
        }
        EXPECT_EQ(peer.ReadLine(), tag + " " + command);
        // The row's untagged lines come first, then the tagged OK that ends the command.
        peer.Write(answer + tag + " OK done\r\n");
    });
    imap::ImapConnection connection(server.Settings());
    if (examined) {
        connection.Examine("INBOX");
    }
    // The client's result is held until Finish has run, then handed to the caller.
    auto result = call(connection);
    server.Finish();
    return result;
}

// Writes each namespace as "[" + prefix + delimiter + "]". Prefix "INBOX." with delimiter '.'
// gives "[INBOX..]", an empty prefix with '/' gives "[/]", and a NIL delimiter is written as
// "NIL".
std::string Describe(const std::vector<imap::Namespace>& namespaces)
{
    std::string out;
    for (const imap::Namespace& n : namespaces) {
        out += "[" + n.prefix + (n.delimiter ? std::string(1, *n.delimiter) : "NIL") + "]";
    }
    return out;
}

struct NamespaceCase {
    // The row's name as printed and as the test's name.
    const char* why;
    // The server's untagged NAMESPACE line. The tagged OK is added by AnswerOneCommand.
    const char* answer;
    const char* personal;  // each namespace as [prefix delimiter]
    // The same form as personal, for other users' namespaces. An empty string means NIL.
    const char* otherUsers;
    // The same form, for shared namespaces.
    const char* shared;
};

// Prints the row by its description when a case fails.
void PrintTo(const NamespaceCase& row, std::ostream* out) { *out << row.why; }

class NamespaceAnswers : public testing::TestWithParam<NamespaceCase> {};

TEST_P(NamespaceAnswers, GiveEachNamespaceWithItsDelimiter)
{
    const NamespaceCase& row = GetParam();
    const imap::Namespaces namespaces = AnswerOneCommand(
        "NAMESPACE", row.answer, [](imap::ImapConnection& connection) { return connection.ListNamespaces(); });
    // Each of the three lists is compared in its own check, so a namespace filed in the wrong list
    // shows up.
    EXPECT_EQ(Describe(namespaces.personal), row.personal);
    EXPECT_EQ(Describe(namespaces.otherUsers), row.otherUsers);
    EXPECT_EQ(Describe(namespaces.shared), row.shared);
}

// The first row has no space between descriptions and the second has one. In the third, data after
// the delimiter is skipped and NIL stands for no delimiter. In the fourth, the six-byte literal
// "INBOX." is the prefix.
INSTANTIATE_TEST_SUITE_P(
    Grammar, NamespaceAnswers,
    testing::Values(
        NamespaceCase{"DescriptionsWithoutASpace",
                      "* NAMESPACE ((\"INBOX.\" \".\")) NIL ((\"#shared.\" \".\")(\"shared.\" \".\"))\r\n", "[INBOX..]",
                      "", "[#shared..][shared..]"},
        NamespaceCase{"DescriptionsWithASpace",
                      "* NAMESPACE ((\"\" \"/\")) ((\"~\" \"/\")) ((\"#shared/\" \"/\") (\"#public/\" \"/\"))\r\n",
                      "[/]", "[~/]", "[#shared//][#public//]"},
        NamespaceCase{"ExtensionsAndANilDelimiter",
                      "* NAMESPACE ((\"\" NIL \"X-A\" (\"1\"))(\"Other.\" \".\" \"X-B\" (\"2\" \"3\"))) NIL NIL\r\n",
                      "[NIL][Other..]", "", ""},
        NamespaceCase{"APrefixSentAsALiteral", "* NAMESPACE (({6}\r\nINBOX. \".\")) NIL NIL\r\n", "[INBOX..]", "", ""}),
    [](const testing::TestParamInfo<NamespaceCase>& info) { return std::string(info.param.why); });

struct ListCase {
    // The row's name as printed and as the test's name.
    const char* why;
    // One untagged LIST line. AnswerOneCommand adds the tagged OK.
    const char* answer;
    const char* entry;  // the one mailbox as name|delimiter|flags
};

// Prints the row by its description when a case fails.
void PrintTo(const ListCase& row, std::ostream* out) { *out << row.why; }

class ListAnswers : public testing::TestWithParam<ListCase> {};

TEST_P(ListAnswers, GiveTheMailboxItsNameDelimiterAndFlags)
{
    const ListCase& row = GetParam();
    const std::vector<imap::MailboxEntry> entries = AnswerOneCommand(
        "LIST \"\" \"*\"", row.answer, [](imap::ImapConnection& connection) { return connection.ListMailboxes(); });
    ASSERT_EQ(entries.size(), 1u);
    // The name, then the delimiter or nothing when there is none, then each flag followed by a
    // space.
    std::string entry =
        entries[0].name + "|" + (entries[0].delimiter ? std::string(1, *entries[0].delimiter) : "") + "|";
    for (const std::string& flag : entries[0].flags) {
        entry += flag + " ";
    }
    EXPECT_EQ(entry, row.entry);
}

// Extension data after the name is skipped, and a literal name is taken whole. Names holding ']'
// or '[' are atoms, and "Nil" in the name's place is a name, not NIL. A NIL delimiter gives none,
// and a quoted "\\" gives a backslash.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ListAnswers,
    testing::Values(
        ListCase{"ChildInfoExtensionData", "* LIST (\\Subscribed) \"/\" \"Fruit\" (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n",
                 "Fruit|/|\\Subscribed "},
        ListCase{"OldNameAfterALiteralName", "* LIST () \".\" {3}\r\nNew (\"OLDNAME\" (\"Old\"))\r\n", "New|.|"},
        ListCase{"SpecialUseFlags", "* LIST (\\HasNoChildren \\Junk \\Sent) \"/\" Spam\r\n",
                 "Spam|/|\\HasNoChildren \\Junk \\Sent "},
        ListCase{"AnAstringWithAClosingBracket", "* LIST () \"/\" Foo]Bar\r\n", "Foo]Bar|/|"},
        ListCase{"AnAstringWithAnOpeningBracket", "* LIST () \"/\" a[b\r\n", "a[b|/|"},
        ListCase{"AMailboxNamedNil", "* LIST () \"/\" Nil\r\n", "Nil|/|"},
        ListCase{"NoDelimiter", "* LIST (\\Noselect) NIL \"Top\"\r\n", "Top||\\Noselect "},
        ListCase{"ABackslashDelimiter", "* LIST () \"\\\\\" INBOX\r\n", "INBOX|\\|"}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.why); });

// A response the client reads and that breaks the grammar ends the connection with the parser's
// reason, however the rest of the answer looks.
TEST(ImapConnection, RefusesAMalformedResponseItReads)
{
    // Gives the ResponseError's text, or "read" when the answer was accepted.
    const auto list = [](imap::ImapConnection& connection) {
        try {
            connection.ListMailboxes();
        } catch (const imap::ResponseError& e) {
            return std::string(e.what());
        }
        return std::string("read");
    };
    // The flag list is never closed. Offset 23 is the end of the 23-byte line, counted from zero,
    // so the parser reached the line's end still looking for ')'.
    EXPECT_EQ(AnswerOneCommand("LIST \"\" \"*\"", "* LIST (\\Noselect \"/\" x\r\n", list),
              "malformed response from the server (')' expected at byte 23): * LIST (\\Noselect \"/\" x");
    const auto namespaces = [](imap::ImapConnection& connection) {
        try {
            connection.ListNamespaces();
        } catch (const imap::ResponseError& e) {
            return std::string(e.what());
        }
        return std::string("read");
    };
    // The namespace list is never closed. Offset 28 is again the line's length, the end of the
    // line.
    EXPECT_EQ(AnswerOneCommand("NAMESPACE", "* NAMESPACE ((\"\" \"/\" NIL NIL\r\n", namespaces),
              "malformed response from the server (')' expected at byte 28): * NAMESPACE ((\"\" \"/\" NIL NIL");
    // The grammar holds, but the description lacks its delimiter. This yields the client's own
    // short message rather than a parser position.
    EXPECT_EQ(AnswerOneCommand("NAMESPACE", "* NAMESPACE ((\"\")) NIL NIL\r\n", namespaces),
              "a malformed NAMESPACE response");
}

// BODY[] and BODY[HEADER] are nstrings: NIL, where the server cannot give them, is no message.
TEST(ImapConnection, TakesANilBodyOrHeaderForNone)
{
    // BODY[] as NIL gives no message. The true argument examines INBOX first, since FETCH needs a
    // mailbox.
    EXPECT_EQ(AnswerOneCommand(
                  "UID FETCH 4 (UID RFC822.SIZE BODY.PEEK[])", "* 1 FETCH (UID 4 BODY[] NIL)\r\n",
                  [](imap::ImapConnection& connection) { return connection.FetchMessage(4); }, true),
              std::nullopt);
    // A NIL header makes no header entry, so the list is empty.
    EXPECT_TRUE(AnswerOneCommand(
                    "UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER])",
                    "* 1 FETCH (UID 4 RFC822.SIZE 9 BODY[HEADER] NIL)\r\n",
                    [](imap::ImapConnection& connection) { return connection.FetchHeaders(1); }, true)
                    .empty());
}

// Untagged responses of extensions (or of nothing known) in the middle of every command the client
// sends: each is skipped, and every command gives what it gives without them.
struct ExtraCase {
    // The row's name in the test's name and printed output.
    const char* name;
    // A whole untagged line with its CRLF, inserted between the lines of every answer.
    const char* response;
};

// Prints the row by name when a case fails.
void PrintTo(const ExtraCase& row, std::ostream* out) { *out << row.name; }

class UnusedUntaggedResponses : public testing::TestWithParam<ExtraCase> {};

TEST_P(UnusedUntaggedResponses, AreSkippedInTheMiddleOfEveryCommand)
{
    const std::string extra = GetParam().response;
    const std::string header = "Subject: a\r\n\r\n";
    const std::string message = header + "body\r\n";
    ScriptedServer server([&](Peer& peer) {
        // The greeting names no capabilities, so the client's first command is CAPABILITY.
        peer.Write("* OK ready\r\n" + extra);
        std::size_t tag = 1;
        const auto expect = [&](const std::string& command) {
            const std::string sent = "v" + std::to_string(tag++);
            EXPECT_EQ(peer.ReadLine(), sent + " " + command);
            return sent;
        };
        // UTF8=ACCEPT with ENABLE makes the client send ENABLE after the login. NAMESPACE permits
        // ListNamespaces.
        const std::string capabilities = "* CAPABILITY IMAP4rev1 LITERAL+ NAMESPACE ENABLE UTF8=ACCEPT\r\n";
        peer.Write(extra + capabilities + extra + expect("CAPABILITY") + " OK done\r\n");
        // The OK carries no capabilities, so the client asks again at v3.
        peer.Write(extra + expect("LOGIN \"u\" \"p\"") + " OK Logged in\r\n");
        peer.Write(extra + capabilities + extra + expect("CAPABILITY") + " OK done\r\n");
        peer.Write(extra + "* ENABLED UTF8=ACCEPT\r\n" + extra + expect("ENABLE UTF8=ACCEPT") + " OK\r\n");
        peer.Write(extra + "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n" + extra + expect("NAMESPACE") + " OK\r\n");
        peer.Write(extra + "* LIST () \"/\" INBOX\r\n" + extra + "* LIST (\\Sent) \"/\" Sent\r\n" + extra +
                   expect("LIST \"\" \"*\"") + " OK done\r\n");
        // CreateMailbox sends CREATE and SUBSCRIBE at once. Reading SUBSCRIBE after answering
        // CREATE still works, because both lines are already on their way.
        peer.Write(extra + expect("CREATE \"New\"") + " OK done\r\n");
        peer.Write(extra + expect("SUBSCRIBE \"New\"") + " OK done\r\n");
        // SELECT and EXAMINE get the same data lines, with the extra response between FLAGS,
        // EXISTS and the OK codes.
        for (const char* open : {"SELECT", "EXAMINE"}) {
            peer.Write("* FLAGS (\\Seen)\r\n" + extra + "* 1 EXISTS\r\n" + extra +
                       "* OK [PERMANENTFLAGS (\\Seen)] ok\r\n* OK [UIDVALIDITY 7] ok\r\n" + extra +
                       "* OK [UIDNEXT 12] ok\r\n" + extra + expect(std::string(open) + " \"Sent\"") + " OK done\r\n");
        }
        peer.Write(extra + "* 1 FETCH (UID 4 RFC822.SIZE " + std::to_string(message.size()) + " BODY[HEADER] {" +
                   std::to_string(header.size()) + "}\r\n" + header + ")\r\n" + extra +
                   expect("UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER])") + " OK done\r\n");
        // The message arrives as a literal in the FETCH, between extra responses.
        peer.Write(extra + "* 1 FETCH (UID 4 BODY[] {" + std::to_string(message.size()) + "}\r\n" + message + ")\r\n" +
                   extra + expect("UID FETCH 4 (UID RFC822.SIZE BODY.PEEK[])") + " OK done\r\n");
        const std::string append = expect("APPEND \"New\" {" + std::to_string(message.size()) + "+}");
        EXPECT_EQ(peer.ReadBytes(message.size() + 2), message + "\r\n");
        peer.Write(extra + append + " OK [APPENDUID 7 12] stored\r\n");
        // BYE before LOGOUT's OK is the normal end, not a lost connection.
        peer.Write("* BYE bye\r\n" + extra + expect("LOGOUT") + " OK done\r\n");
    });
    imap::ImapConnection connection(server.Settings());
    connection.Login("u", "p");
    // The ENABLED line came back amid the extra responses, so names go as UTF-8.
    EXPECT_TRUE(connection.Utf8Names());
    EXPECT_EQ(Describe(connection.ListNamespaces().personal), "[/]");
    const std::vector<imap::MailboxEntry> listed = connection.ListMailboxes();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].name, "Sent");
    // The \Sent flag is read from the second LIST line, past the extra response between them.
    EXPECT_TRUE(listed[1].HasFlag("\\Sent"));
    connection.CreateMailbox("New");
    // The elements of a braced list are evaluated in order, so SELECT is sent before EXAMINE, as
    // the script expects.
    for (const imap::MailboxStatus& status : {connection.Select("Sent"), connection.Examine("Sent")}) {
        EXPECT_EQ(status.messages, 1u);
        EXPECT_EQ(status.uidValidity, 7u);
        EXPECT_EQ(status.uidNext, 12u);
        ASSERT_TRUE(status.permanentFlags.has_value());
        // PERMANENTFLAGS is read from its OK line even with extra responses around it.
        EXPECT_EQ(status.permanentFlags->flags, std::vector<std::string>{"\\Seen"});
    }
    const std::vector<imap::FetchedHeader> headers = connection.FetchHeaders(1);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].uid, 4u);
    EXPECT_EQ(headers[0].header, header);
    EXPECT_EQ(connection.FetchMessage(4), message);
    const std::vector<imap::AppendMessage> messages = {{"New", message, {}, std::nullopt}};
    const std::vector<imap::AppendResult> results = connection.Append(messages);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].stored);
    EXPECT_EQ(results[0].uid, 12u);
    EXPECT_TRUE(connection.HasCapability("NAMESPACE"));
    connection.Logout();
    server.Finish();
}

// Rows cover known extensions, an untagged NO with ALERT, a literal whose six bytes look like
// syntax, free text with an unbalanced parenthesis and quote, and a numbered unknown response.
// Each must be skipped whole.
INSTANTIATE_TEST_SUITE_P(
    Extensions, UnusedUntaggedResponses,
    testing::Values(ExtraCase{"Id", "* ID (\"name\" \"Cyrus\" \"version\" \"1.5\")\r\n"},
                    ExtraCase{"Quota", "* QUOTA \"\" (STORAGE 10 512)\r\n"},
                    ExtraCase{"Metadata", "* METADATA \"INBOX\" (/private/comment \"My comment\")\r\n"},
                    ExtraCase{"Esearch", "* ESEARCH (TAG \"x1\") UID ALL 1:3,5\r\n"},
                    ExtraCase{"Vanished", "* VANISHED (EARLIER) 41,43:116\r\n"},
                    ExtraCase{"Thread", "* THREAD (2)(3 6 (4 23)(44 7 96))\r\n"},
                    ExtraCase{"Alert", "* NO [ALERT] Mailbox nearly full\r\n"},
                    ExtraCase{"HighestModseq", "* OK [HIGHESTMODSEQ 715194045007] Highest\r\n"},
                    ExtraCase{"Expunge", "* 9 EXPUNGE\r\n"},
                    ExtraCase{"VendorPushData",
                              "* XAPPLEPUSHSERVICE aps-version \"2\" aps-topic \"com.apple.mail\"\r\n"},
                    ExtraCase{"ALiteral", "* XDATA {6}\r\n)(]\"{\\\r\n"},
                    ExtraCase{"FreeText", "* X-UNKNOWN free text (with a stray ) and a \"quote\r\n"},
                    ExtraCase{"NumberedFreeText", "* 2 XNOTE a) b\r\n"}),
    [](const testing::TestParamInfo<ExtraCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct CreateCase {
    const char* why;
    // Whether CreateMailbox also opens the new mailbox with SELECT.
    bool select;
    const char* create;     // the answers after the tag
    const char* subscribe;  //
    const char* selected;   // nullptr when no SELECT is sent
    // The created flag expected back. It is false both where the mailbox was there already and
    // where CREATE was refused.
    bool created;
    bool opened;          // a status came back
    const char* refused;  // the command a CommandError names; nullptr for none
    bool takesBack;       // an UNSUBSCRIBE follows
    // The session state expected afterwards, decided by the SELECT's answer alone.
    imap::SessionState after;
};

void PrintTo(const CreateCase& row, std::ostream* out) { *out << row.why; }

class CreateMailbox : public testing::TestWithParam<CreateCase> {};

// CREATE, SUBSCRIBE and SELECT go in one round trip: the server reads all of them before it
// answers any. A refused CREATE leaves no subscription behind.
TEST_P(CreateMailbox, SendsItsCommandsAtOnceAndReadsEveryAnswer)
{
    const CreateCase& row = GetParam();
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Greeting("LITERAL+"));
        EXPECT_EQ(peer.ReadLine(), "v1 LOGIN \"u\" \"p\"");
        peer.Write(LoggedIn("v1", "LITERAL+"));
        // Both lines are read before anything is answered. This shows the client sends them
        // without waiting.
        EXPECT_EQ(peer.ReadLine(), "v2 CREATE \"New\"");
        EXPECT_EQ(peer.ReadLine(), "v3 SUBSCRIBE \"New\"");
        // All answers go back in one write, in the order sent.
        std::string answers = std::string("v2 ") + row.create + "\r\nv3 " + row.subscribe + "\r\n";
        std::size_t next = 4;
        if (row.selected != nullptr) {
            EXPECT_EQ(peer.ReadLine(), "v4 SELECT \"New\"");
            // An empty mailbox with UIDNEXT 1, which the opened status must report.
            answers += std::string("* 0 EXISTS\r\n* OK [UIDNEXT 1] ok\r\nv4 ") + row.selected + "\r\n";
            ++next;
        }
        peer.Write(answers);
        // Only a refused CREATE whose SUBSCRIBE succeeded needs an UNSUBSCRIBE, so no stray
        // subscription remains.
        if (row.takesBack) {
            EXPECT_EQ(peer.ReadLine(), "v" + std::to_string(next) + " UNSUBSCRIBE \"New\"");
            peer.Write("v" + std::to_string(next++) + " OK done\r\n");
        }
        // The next tag, after any UNSUBSCRIBE, goes to LOGOUT. Nothing else may come first.
        EXPECT_EQ(peer.ReadLine(), "v" + std::to_string(next) + " LOGOUT");
        peer.Write("* BYE bye\r\nv" + std::to_string(next) + " OK done\r\n");
    });
    imap::ImapConnection connection(server.Settings());
    connection.Login("u", "p");
    try {
        const imap::CreatedMailbox created = connection.CreateMailbox("New", row.select);
        // Reaching this line means no CommandError came, which only rows with no refusal allow.
        EXPECT_EQ(row.refused, nullptr) << "not refused";
        EXPECT_EQ(created.created, row.created);
        ASSERT_EQ(created.selected.has_value(), row.opened);
        if (row.opened) {
            EXPECT_EQ(created.selected->messages, 0u);
            EXPECT_EQ(created.selected->uidNext, 1u);
        }
    } catch (const imap::CommandError& refusal) {
        ASSERT_NE(row.refused, nullptr) << refusal.what();
        // The error names the command that was refused, CREATE or SUBSCRIBE.
        EXPECT_EQ(refusal.Command(), row.refused);
    }
    // The SELECT's answer counts, whatever became of the CREATE.
    EXPECT_EQ(imap::StateName(connection.State()), imap::StateName(row.after));
    // The selected mailbox is empty exactly when the session is only authenticated.
    EXPECT_EQ(connection.SelectedMailbox(), row.after == imap::SessionState::Authenticated ? "" : "New");
    connection.Logout();
    server.Finish();
}

constexpr auto kAuthenticated = imap::SessionState::Authenticated;
constexpr auto kReadWrite = imap::SessionState::SelectedReadWrite;

// Rows include ALREADYEXISTS, which counts as not created but no error. A refused CREATE whose
// subscription is taken back, a SUBSCRIBE refused while the SELECT still opens the mailbox, and a
// refused SELECT that raises no error but leaves the session authenticated are included too.
INSTANTIATE_TEST_SUITE_P(Pipelined, CreateMailbox,
                         testing::Values(CreateCase{"made and opened", true, "OK done", "OK done", "OK done", true,
                                                    true, nullptr, false, kReadWrite},
                                         CreateCase{"made, not opened", false, "OK done", "OK done", nullptr, true,
                                                    false, nullptr, false, kAuthenticated},
                                         CreateCase{"there already", true, "NO [ALREADYEXISTS] exists", "OK done",
                                                    "OK done", false, true, nullptr, false, kReadWrite},
                                         CreateCase{"refused, its subscription taken back", true,
                                                    "NO [CANNOT] Invalid name", "OK done", "NO no such mailbox", false,
                                                    false, "CREATE", true, kAuthenticated},
                                         CreateCase{"refused with its subscription", false, "NO [CANNOT] Invalid name",
                                                    "NO no", nullptr, false, false, "CREATE", false, kAuthenticated},
                                         CreateCase{"subscription refused", false, "OK done", "NO [NOPERM] no", nullptr,
                                                    true, false, "SUBSCRIBE", false, kAuthenticated},
                                         CreateCase{"subscription refused, opened", true, "OK done", "NO [NOPERM] no",
                                                    "OK done", true, false, "SUBSCRIBE", false, kReadWrite},
                                         CreateCase{"made, its opening refused", true, "OK done", "OK done",
                                                    "NO not now", true, false, nullptr, false, kAuthenticated}),
                         [](const testing::TestParamInfo<CreateCase>& info) { return TestName(info.param.why); });

struct OpenCase {
    const char* why;
    // The EXISTS count, which is also the number of FETCH responses the script writes.
    std::uint32_t exists;
    const char* opened;   // SELECT's answer after the tag
    const char* fetched;  // FETCH's answer after the tag
    std::size_t headers;  // messages fetched
    const char* refused;  // the command a CommandError names; nullptr for none
    imap::SessionState after;
};

void PrintTo(const OpenCase& row, std::ostream* out) { *out << row.why; }

class OpenWithHeaders : public testing::TestWithParam<OpenCase> {};

// The SELECT and the header fetch go in one round trip; whatever the answers, both are read, so the
// next command gets its own.
TEST_P(OpenWithHeaders, SendsBothAtOnceAndReadsBothAnswers)
{
    const OpenCase& row = GetParam();
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Greeting("LITERAL+"));
        EXPECT_EQ(peer.ReadLine(), "v1 LOGIN \"u\" \"p\"");
        peer.Write(LoggedIn("v1", "LITERAL+"));
        EXPECT_EQ(peer.ReadLine(), "v2 SELECT \"Box\"");
        // Both commands are read before either is answered.
        EXPECT_EQ(peer.ReadLine(), "v3 UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER])");
        std::string answers = "* " + std::to_string(row.exists) + " EXISTS\r\nv2 " + row.opened + "\r\n";
        for (std::uint32_t i = 1; i <= row.exists; ++i) {
            // Message i gets UID 10 + i and a 12-byte header literal, "Subject: s\r\n".
            answers += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(10 + i) +
                       " RFC822.SIZE 20 BODY[HEADER] {12}\r\nSubject: s\r\n)\r\n";
        }
        peer.Write(answers + "v3 " + row.fetched + "\r\n");
        EXPECT_EQ(peer.ReadLine(), "v4 LOGOUT");
        peer.Write("* BYE bye\r\nv4 OK done\r\n");
    });
    imap::ImapConnection connection(server.Settings());
    connection.Login("u", "p");
    try {
        // True opens with SELECT. The WrongState rows show false opens with EXAMINE.
        const imap::OpenedMailbox opened = connection.OpenWithHeaders(true, "Box");
        EXPECT_EQ(row.refused, nullptr) << "not refused";
        EXPECT_EQ(opened.status.messages, row.exists);
        ASSERT_EQ(opened.headers.size(), row.headers);
        if (row.headers != 0) {
            // The last header belongs to message number exists, whose UID is 10 + exists.
            EXPECT_EQ(opened.headers.back().uid, 10 + row.exists);
            EXPECT_EQ(opened.headers.back().header, "Subject: s\r\n");
        }
    } catch (const imap::CommandError& refusal) {
        ASSERT_NE(row.refused, nullptr) << refusal.what();
        EXPECT_EQ(refusal.Command(), row.refused);
    }
    // The state follows the SELECT's answer even where the FETCH was refused.
    EXPECT_EQ(imap::StateName(connection.State()), imap::StateName(row.after));
    connection.Logout();
    server.Finish();
}

// Rows with an empty mailbox accept a BAD for "1:*" as no headers. A NO on the fetch with messages
// present raises a FETCH error yet keeps the mailbox open. A refused SELECT raises a SELECT error
// after its companion FETCH's BAD is read too.
INSTANTIATE_TEST_SUITE_P(
    Pipelined, OpenWithHeaders,
    testing::Values(OpenCase{"a mailbox with messages", 2, "OK done", "OK done", 2, nullptr, kReadWrite},
                    OpenCase{"a mailbox held read-only", 2, "OK [READ-ONLY] done", "OK done", 2, nullptr,
                             imap::SessionState::SelectedReadOnly},
                    OpenCase{"an empty mailbox", 0, "OK done", "OK done", 0, nullptr, kReadWrite},
                    OpenCase{"an empty mailbox whose server refuses the range", 0, "OK done", "BAD Invalid range", 0,
                             nullptr, kReadWrite},
                    OpenCase{"a refused fetch of messages", 1, "OK done", "NO not now", 0, "FETCH", kReadWrite},
                    OpenCase{"a refused opening", 0, "NO no such mailbox", "BAD no mailbox selected", 0, "SELECT",
                             kAuthenticated}),
    [](const testing::TestParamInfo<OpenCase>& info) { return TestName(info.param.why); });

}  // namespace

namespace {

// Where a session stands before the call a test makes: the server's side and the client's.
enum class Start { Greeted, LoggedIn, Examined, SelectedReadOnly, Selected, LoggedOut };

// The commands before the call; the next one the client sends has the tag returned.
std::string ScriptStart(Peer& peer, Start start, const std::string& capabilities)
{
    // Only Greeted needs a login by the client. Every other start is PREAUTH.
    if (start == Start::Greeted) {
        peer.Write(Greeting(capabilities));
        return "v1";
    }
    // LoggedIn needs no command, so it returns v1 through the switch's default branch.
    peer.Write(Preauthenticated(capabilities));
    // Checks the single command that sets up the start, always tagged v1, and writes its answer.
    const auto answer = [&](const std::string& command, const std::string& lines) {
        EXPECT_EQ(peer.ReadLine(), "v1 " + command);
        peer.Write(lines);
    };
    switch (start) {
    case Start::Examined:
        answer("EXAMINE \"Box\"", "* 1 EXISTS\r\nv1 OK [READ-ONLY] done\r\n");
        break;
    case Start::SelectedReadOnly:
        answer("SELECT \"INBOX\"", "* 1 EXISTS\r\nv1 OK [READ-ONLY] done\r\n");
        break;
    case Start::Selected:
        answer("SELECT \"Box\"", "* 1 EXISTS\r\nv1 OK [READ-WRITE] done\r\n");
        break;
    case Start::LoggedOut:
        answer("LOGOUT", "* BYE bye\r\nv1 OK done\r\n");
        break;
    default:
        return "v1";
    }
    // One command was used, so the call under test gets v2.
    return "v2";
}

// Makes the client calls that match ScriptStart's script for the same start.
void ClientStart(imap::ImapConnection& connection, Start start)
{
    switch (start) {
    case Start::Examined:
        connection.Examine("Box");
        break;
    case Start::SelectedReadOnly:
        connection.Select("INBOX");
        break;
    case Start::Selected:
        connection.Select("Box");
        break;
    case Start::LoggedOut:
        connection.Logout();
        break;
    default:
        break;
    }
}

using Call = std::function<void(imap::ImapConnection&)>;

// One 20-byte message per mailbox named, sent in a single Append.
void AppendTo(imap::ImapConnection& connection, std::vector<std::string> mailboxes)
{
    std::vector<imap::AppendMessage> messages;
    for (std::string& mailbox : mailboxes) {
        messages.push_back({std::move(mailbox), "Subject: s\r\n\r\nbody\r\n", {}, std::nullopt});
    }
    connection.Append(messages);
}

struct WrongStateCase {
    // The row's description, printed and used as the test's name.
    const char* why;
    // The session's standing before the call, set up alike by ScriptStart and ClientStart.
    Start start;
    // The call that must be refused.
    Call call;
    const char* refusal;  // StateError's text
};

// Prints the row by description when a case fails.
void PrintTo(const WrongStateCase& row, std::ostream* out) { *out << row.why; }

class WrongState : public testing::TestWithParam<WrongStateCase> {};

// A command called in a state that does not allow it is the caller's fault: StateError, naming the
// command and the state, and not a byte of it sent (the server reads nothing up to the close).
TEST_P(WrongState, IsRefusedBeforeAnythingIsSent)
{
    const WrongStateCase& row = GetParam();
    ScriptedServer server([&](Peer& peer) {
        ScriptStart(peer, row.start, "LITERAL+");
        // Nothing may arrive between the setup and the close.
        EXPECT_EQ(peer.ReadToEnd(), "");
    });
    {
        // The inner block ends the connection before Finish, so the script's ReadToEnd can reach
        // the end of the stream.
        imap::ImapConnection connection(server.Settings());
        ClientStart(connection, row.start);
        try {
            row.call(connection);
            ADD_FAILURE() << "not refused";
        } catch (const imap::StateError& refusal) {
            // The whole text is compared, naming both the command and the state it found.
            EXPECT_STREQ(refusal.what(), row.refusal);
        }
    }
    server.Finish();
}

// Messages are taken out by UID alone: each named one marked \Deleted and expunged by UID, so that
// messages others marked \Deleted stay; a long list goes in several commands of bounded length.
TEST(ImapConnection, ExpungesOnlyTheUidsNamedInBoundedCommands)
{
    std::vector<std::uint32_t> uids;
    // The odd UIDs from 1 to 1001, which makes 501 of them.
    for (std::uint32_t uid = 1; uid <= 1001; uid += 2) {
        uids.push_back(uid);
    }
    // Joins the UIDs at positions first to first + count - 1 with commas.
    const auto set = [&](std::size_t first, std::size_t count) {
        std::string text;
        for (std::size_t i = first; i < first + count; ++i) {
            text += (text.empty() ? "" : ",") + std::to_string(uids[i]);
        }
        return text;
    };
    ScriptedServer server([&](Peer& peer) {
        // A read-write SELECT with UIDPLUS offered, which UID EXPUNGE needs.
        const std::string tag = ScriptStart(peer, Start::Selected, "LITERAL+ UIDPLUS");
        EXPECT_EQ(tag, "v2");
        int next = 2;
        // The 501 UIDs go out as one set of 500 and one of 1. Each set gets its own STORE followed
        // by its own EXPUNGE.
        for (const auto& [first, count] : {std::pair<std::size_t, std::size_t>{0, 500}, {500, 1}}) {
            const std::string store = "v" + std::to_string(next++);
            // \Deleted is added silently, so no FETCH of flags comes back.
            EXPECT_EQ(peer.ReadLine(), store + " UID STORE " + set(first, count) + " +FLAGS.SILENT (\\Deleted)");
            peer.Write(store + " OK done\r\n");
            const std::string expunge = "v" + std::to_string(next++);
            // Only the UIDs just marked are expunged. Messages someone else marked \Deleted stay.
            EXPECT_EQ(peer.ReadLine(), expunge + " UID EXPUNGE " + set(first, count));
            // The untagged EXPUNGE is read and passed over.
            peer.Write("* 1 EXPUNGE\r\n" + expunge + " OK done\r\n");
        }
        EXPECT_EQ(peer.ReadToEnd(), "");
    });
    {
        imap::ImapConnection connection(server.Settings());
        ClientStart(connection, Start::Selected);
        connection.ExpungeUids(uids);
    }
    server.Finish();
}

// A server that greets with PREAUTH has chosen the account itself: the login named is refused
// with the server's part in it, not as the caller's bug, and nothing is sent.
TEST(ImapConnection, RefusesToLogInWhereTheServerLoggedInByItself)
{
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Preauthenticated("LITERAL+"));
        // After the PREAUTH greeting, the refused login must send nothing.
        EXPECT_EQ(peer.ReadToEnd(), "");
    });
    {
        imap::ImapConnection connection(server.Settings());
        try {
            connection.Login("u", "p");
            ADD_FAILURE() << "logged in";
        } catch (const imap::ConnectionError& refusal) {
            // The message names PREAUTH, the server's reason, rather than a state error.
            EXPECT_NE(std::string(refusal.what()).find("(PREAUTH)"), std::string::npos) << refusal.what();
        }
    }
    server.Finish();
}

// One message and no UIDNEXT, so UidNext would have to ask the server with FETCH. That is what the
// state check refuses.
imap::MailboxStatus Unnumbered()
{
    imap::MailboxStatus status;
    status.messages = 1;
    return status;
}

// APPEND rows check every message before sending: a batch whose first message is allowed is still
// refused in full. "inbox" matches the INBOX selected read-only regardless of letter case. UID
// EXPUNGE without UIDPLUS is refused as well.
INSTANTIATE_TEST_SUITE_P(
    ImapConnection, WrongState,
    testing::Values(
        WrongStateCase{"LIST before the login", Start::Greeted, [](auto& c) { c.ListMailboxes(); },
                       "LIST needs a login; the session is not authenticated"},
        WrongStateCase{"NAMESPACE before the login", Start::Greeted, [](auto& c) { c.ListNamespaces(); },
                       "NAMESPACE needs a login; the session is not authenticated"},
        WrongStateCase{"CREATE before the login", Start::Greeted, [](auto& c) { c.CreateMailbox("Box", true); },
                       "CREATE needs a login; the session is not authenticated"},
        WrongStateCase{"SELECT before the login", Start::Greeted, [](auto& c) { c.Select("Box"); },
                       "SELECT needs a login; the session is not authenticated"},
        WrongStateCase{"EXAMINE with headers before the login", Start::Greeted,
                       [](auto& c) { c.OpenWithHeaders(false, "Box"); },
                       "EXAMINE needs a login; the session is not authenticated"},
        WrongStateCase{"APPEND before the login", Start::Greeted, [](auto& c) { AppendTo(c, {"Box"}); },
                       "APPEND needs a login; the session is not authenticated"},
        WrongStateCase{"a login after the logout", Start::LoggedOut, [](auto& c) { c.Login("u", "p"); },
                       "LOGIN needs a session not logged in yet; the session is logged out"},
        WrongStateCase{"FETCH of headers with no mailbox selected", Start::LoggedIn, [](auto& c) { c.FetchHeaders(1); },
                       "FETCH needs a selected mailbox; the session is authenticated"},
        WrongStateCase{"FETCH of a message with no mailbox selected", Start::LoggedIn,
                       [](auto& c) { c.FetchMessage(4); },
                       "FETCH needs a selected mailbox; the session is authenticated"},
        WrongStateCase{"FETCH of the last UID with no mailbox selected", Start::LoggedIn,
                       [](auto& c) { c.UidNext(Unnumbered()); },
                       "FETCH needs a selected mailbox; the session is authenticated"},
        WrongStateCase{"CLOSE with no mailbox selected", Start::LoggedIn, [](auto& c) { c.LeaveReadOnlyMailbox(); },
                       "CLOSE needs a mailbox selected read-only; the session is authenticated"},
        // CLOSE would remove the messages marked \Deleted from a mailbox open read-write.
        WrongStateCase{"CLOSE of a mailbox open read-write", Start::Selected, [](auto& c) { c.LeaveReadOnlyMailbox(); },
                       "CLOSE needs a mailbox selected read-only; the session is selected read-write"},
        WrongStateCase{"APPEND into the mailbox examined", Start::Examined, [](auto& c) { AppendTo(c, {"Box"}); },
                       "APPEND into \"Box\" needs a mailbox not held read-only; the session is selected read-only"},
        WrongStateCase{"APPEND of several, one into the mailbox examined", Start::Examined,
                       [](auto& c) {
                           // "Other" could be appended, but the second message names the examined
                           // mailbox, so nothing is sent.
                           AppendTo(c, {"Other", "Box"});
                       },
                       "APPEND into \"Box\" needs a mailbox not held read-only; the session is selected read-only"},
        WrongStateCase{"APPEND into INBOX, selected read-only, in other letters", Start::SelectedReadOnly,
                       [](auto& c) { AppendTo(c, {"inbox"}); },
                       "APPEND into \"inbox\" needs a mailbox not held read-only; the session is selected read-only"},
        WrongStateCase{"UID EXPUNGE of a mailbox open read-only", Start::Examined,
                       [](auto& c) { c.ExpungeUids(std::vector<std::uint32_t>{4}); },
                       "UID EXPUNGE needs a mailbox selected read-write; the session is selected read-only"},
        // A plain EXPUNGE would take out every message marked \Deleted, not only those named.
        WrongStateCase{"UID EXPUNGE where the server offers no UIDPLUS", Start::Selected,
                       [](auto& c) { c.ExpungeUids(std::vector<std::uint32_t>{4}); },
                       "UID EXPUNGE needs a server that offers UIDPLUS"},
        WrongStateCase{"LIST after LOGOUT", Start::LoggedOut, [](auto& c) { c.ListMailboxes(); },
                       "LIST needs a login; the session is logged out"},
        WrongStateCase{"a second LOGOUT", Start::LoggedOut, [](auto& c) { c.Logout(); },
                       "LOGOUT needs an open session; the session is logged out"}),
    [](const testing::TestParamInfo<WrongStateCase>& info) { return TestName(info.param.why); });

struct TransitionCase {
    // The row's description, printed and used as the test's name.
    const char* why;
    // The session's standing before the command under test.
    Start start;
    // The greeting's capabilities. UNSELECT among them changes how a read-only mailbox is left.
    const char* capabilities;
    const char* command;  // as sent after the tag, up to the last CRLF
    const char* answer;   // the server's lines, "TAG" standing for the command's tag
    Call call;            // a CommandError it throws is the server's refusal, expected where answered so
    // The state the server's answer must leave.
    imap::SessionState after;
    // The mailbox the connection reports as selected afterwards. It is empty when none is.
    const char* selected;
};

// Prints the row by description when a case fails.
void PrintTo(const TransitionCase& row, std::ostream* out) { *out << row.why; }

class StateAfter : public testing::TestWithParam<TransitionCase> {};

// Replaces each "TAG" with the tag, searching on from where the last one was put. "TAG NO no" with
// tag v2 gives "v2 NO no".
std::string Tagged(std::string lines, const std::string& tag)
{
    for (std::size_t at = lines.find("TAG"); at != std::string::npos; at = lines.find("TAG", at)) {
        lines.replace(at, 3, tag);
    }
    return lines;
}

// The state each command leaves, as the server answered it.
TEST_P(StateAfter, IsWhatTheServersAnswerMade)
{
    const TransitionCase& row = GetParam();
    ScriptedServer server([&](Peer& peer) {
        const std::string tag = ScriptStart(peer, row.start, row.capabilities);
        const std::string sent = tag + " " + row.command + "\r\n";
        // Reading the exact byte count also checks literals and any second command line, which a
        // single ReadLine could not.
        EXPECT_EQ(peer.ReadBytes(sent.size()), sent);
        peer.Write(Tagged(row.answer, tag));
        EXPECT_EQ(peer.ReadToEnd(), "");
    });
    {
        imap::ImapConnection connection(server.Settings());
        ClientStart(connection, row.start);
        try {
            row.call(connection);
        } catch (const imap::CommandError& refusal) {
            // A refusal is only expected where the row's answer holds a tagged NO.
            EXPECT_NE(std::string(row.answer).find("TAG NO"), std::string::npos) << refusal.what();
        }
        EXPECT_EQ(imap::StateName(connection.State()), imap::StateName(row.after));
        // The selected mailbox must match the state. A failed call must not leave a stale name.
        EXPECT_EQ(connection.SelectedMailbox(), row.selected);
    }
    server.Finish();
}

// A refused SELECT or EXAMINE leaves no mailbox open, even if one was open before. An APPEND into
// another mailbox leaves the examined one selected read-only.
INSTANTIATE_TEST_SUITE_P(
    ImapConnection, StateAfter,
    testing::Values(
        TransitionCase{"a login", Start::Greeted, "LITERAL+", "LOGIN \"u\" \"p\"",
                       "TAG OK [CAPABILITY IMAP4rev1 LITERAL+] Logged in\r\n", [](auto& c) { c.Login("u", "p"); },
                       imap::SessionState::Authenticated, ""},
        TransitionCase{"a refused login", Start::Greeted, "LITERAL+", "LOGIN \"u\" \"p\"",
                       "TAG NO [AUTHENTICATIONFAILED] no\r\n", [](auto& c) { c.Login("u", "p"); },
                       imap::SessionState::NotAuthenticated, ""},
        TransitionCase{"SELECT", Start::LoggedIn, "LITERAL+", "SELECT \"Box\"", "* 2 EXISTS\r\nTAG OK done\r\n",
                       [](auto& c) { c.Select("Box"); }, imap::SessionState::SelectedReadWrite, "Box"},
        TransitionCase{"SELECT answered READ-ONLY", Start::LoggedIn, "LITERAL+", "SELECT \"Box\"",
                       "* 2 EXISTS\r\nTAG OK [READ-ONLY] done\r\n", [](auto& c) { c.Select("Box"); },
                       imap::SessionState::SelectedReadOnly, "Box"},
        TransitionCase{"EXAMINE", Start::LoggedIn, "LITERAL+", "EXAMINE \"Box\"", "* 2 EXISTS\r\nTAG OK done\r\n",
                       [](auto& c) { c.Examine("Box"); }, imap::SessionState::SelectedReadOnly, "Box"},
        TransitionCase{"SELECT of another mailbox than the one examined", Start::Examined, "LITERAL+",
                       "SELECT \"Other\"", "TAG OK [READ-WRITE] done\r\n", [](auto& c) { c.Select("Other"); },
                       imap::SessionState::SelectedReadWrite, "Other"},
        TransitionCase{"a refused SELECT closes the mailbox open", Start::Examined, "LITERAL+", "SELECT \"Gone\"",
                       "TAG NO [NONEXISTENT] no such mailbox\r\n", [](auto& c) { c.Select("Gone"); },
                       imap::SessionState::Authenticated, ""},
        TransitionCase{"a refused EXAMINE closes the mailbox open", Start::Selected, "LITERAL+", "EXAMINE \"Gone\"",
                       "TAG NO [NONEXISTENT] no such mailbox\r\n", [](auto& c) { c.Examine("Gone"); },
                       imap::SessionState::Authenticated, ""},
        TransitionCase{"a refused SELECT sent with a FETCH", Start::Examined, "LITERAL+",
                       "SELECT \"Gone\"\r\nv3 UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER])",
                       "TAG NO no such mailbox\r\nv3 BAD no mailbox selected\r\n",
                       [](auto& c) { c.OpenWithHeaders(true, "Gone"); }, imap::SessionState::Authenticated, ""},
        TransitionCase{"UNSELECT", Start::Examined, "LITERAL+ UNSELECT", "UNSELECT", "TAG OK done\r\n",
                       [](auto& c) { c.LeaveReadOnlyMailbox(); }, imap::SessionState::Authenticated, ""},
        TransitionCase{"CLOSE", Start::SelectedReadOnly, "LITERAL+", "CLOSE", "TAG OK done\r\n",
                       [](auto& c) { c.LeaveReadOnlyMailbox(); }, imap::SessionState::Authenticated, ""},
        TransitionCase{"APPEND into another mailbox than the one examined", Start::Examined, "LITERAL+",
                       "APPEND \"Other\" {20+}\r\nSubject: s\r\n\r\nbody\r\n", "TAG OK done\r\n",
                       [](auto& c) { AppendTo(c, {"Other"}); }, imap::SessionState::SelectedReadOnly, "Box"},
        TransitionCase{"LOGOUT", Start::Selected, "LITERAL+", "LOGOUT", "* BYE bye\r\nTAG OK done\r\n",
                       [](auto& c) { c.Logout(); }, imap::SessionState::LoggedOut, ""}),
    [](const testing::TestParamInfo<TransitionCase>& info) { return TestName(info.param.why); });

// A session the server ended with BYE is no fault of the caller: the next call is a ConnectionError,
// as a lost connection is, and sends nothing.
TEST(ImapConnection, ASessionTheServerEndedIsAConnectionErrorForTheNextCall)
{
    ScriptedServer server([](Peer& peer) {
        peer.Write(Preauthenticated("LITERAL+"));
        EXPECT_EQ(peer.ReadLine(), "v1 LIST \"\" \"*\"");
        // The untagged BYE comes before the command's OK. The LIST still completes, and the
        // session is over.
        peer.Write("* BYE shutting down\r\nv1 OK done\r\n");
        EXPECT_EQ(peer.ReadToEnd(), "");
    });
    {
        imap::ImapConnection connection(server.Settings());
        connection.ListMailboxes();
        // After BYE the state is logged out even though the command succeeded.
        EXPECT_EQ(connection.State(), imap::SessionState::LoggedOut);
        try {
            connection.ListMailboxes();
            ADD_FAILURE() << "not refused";
        } catch (const imap::ConnectionError& lost) {
            // The text names the server and quotes the BYE's words.
            EXPECT_STREQ(lost.what(),
                         ("the server 127.0.0.1:" + std::to_string(server.Port()) + " ended the session: shutting down")
                             .c_str());
        }
    }
    server.Finish();
}

}  // namespace
