// The store on a mail server against a scripted server on 127.0.0.1: what it sends for a message,
// byte for byte, where Dovecot cannot show it (Dovecot keeps every flag and keyword).
#include "component/imap/imap_store.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/message_bytes.h"
#include "component/store_error.h"
#include "component/store_settings.h"
#include "store/message_refusal.h"
#include "tests/component/imap/scripted_server.h"
#include "tests/support/child_process.h"

namespace component = vellumir::component;

namespace {

using scripted::Base64;
using scripted::Greeting;
using scripted::LoggedIn;
using scripted::Peer;
using scripted::ScriptedServer;
using scripted::TestName;

// Reads a command line and checks it without its tag; gives the tag to answer with.
std::string ExpectCommand(Peer& peer, const std::string& command)
{
    const std::string line = peer.ReadLine();
    const std::size_t space = line.find(' ');
    EXPECT_EQ(line.substr(space == std::string::npos ? line.size() : space + 1), command);
    return line.substr(0, space);
}

component::StoreSettings ServerSettings(const ScriptedServer& server)
{
    component::StoreSettings settings;
    settings.storePath = "imap://u@127.0.0.1:" + std::to_string(server.Port());
    settings.tls = "none";
    settings.sentItemsName = u"Sent Items";
    settings.settingsFile = "store.conf";
    return settings;
}

// Read, starred, forwarded, and tagged "work" and "later", and "(odd)", which is no keyword.
constexpr std::string_view kTaggedMessage =
    "X-Mozilla-Status: 1005\r\nX-Mozilla-Keys: work later (odd)\r\nSubject: s\r\n\r\nbody\r\n";

// Greets, takes the login (answering with capabilities), lists INBOX as the only mailbox and opens
// it empty, telling the lines of opening first (FLAGS, PERMANENTFLAGS); the header fetch sent with
// the SELECT finds nothing.
void LogInAndOpenEmptyInbox(Peer& peer, const std::string& capabilities, const std::string& opening = {})
{
    peer.Write(Greeting("LITERAL+"));
    peer.Write(LoggedIn(ExpectCommand(peer, "LOGIN \"u\" \"p\""), capabilities));
    peer.Write("* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n" + ExpectCommand(peer, "LIST \"\" \"*\"") +
               " OK done\r\n");
    const std::string select = ExpectCommand(peer, "SELECT \"INBOX\"");
    const std::string fetch = ExpectCommand(peer, "UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER])");
    peer.Write(opening + "* 0 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 1] ok\r\n" + select +
               " OK [READ-WRITE] done\r\n" + fetch + " OK done\r\n");
}

// An empty INBOX that takes exactly one message, the one given, and then the logout.
void StoreOneMessageInAnEmptyInbox(Peer& peer, std::string_view message)
{
    LogInAndOpenEmptyInbox(peer, "LITERAL+");
    const std::string append = ExpectCommand(peer, "APPEND \"INBOX\" {" + std::to_string(message.size()) + "+}");
    EXPECT_EQ(peer.ReadBytes(message.size() + 2), std::string(message) + "\r\n");
    peer.Write(append + " OK [APPENDUID 7 1] stored\r\n");
    peer.Write("* BYE bye\r\n" + ExpectCommand(peer, "LOGOUT") + " OK done\r\n");
}

struct PermanentFlagsCase {
    const char* why;
    const char* permanentFlags;  // the SELECT's untagged OK with the code; empty for none
    const char* appendFlags;     // the APPEND's flag list as sent; empty for none
    std::uint64_t leftOut;       // flags and keywords the message went without, "(odd)" included
};

void PrintTo(const PermanentFlagsCase& row, std::ostream* out) { *out << row.why; }

class StoreAppendFlags : public testing::TestWithParam<PermanentFlagsCase> {};

// The mailbox is selected at its first delivery (an EXAMINE may answer with an empty list, being
// read-only), and the APPEND carries only what PERMANENTFLAGS lets the mailbox keep; the message is
// stored all the same, and what it went without is counted for the Inbox.
TEST_P(StoreAppendFlags, SendsOnlyTheFlagsTheMailboxKeeps)
{
    const PermanentFlagsCase& row = GetParam();
    const std::string flags = *row.appendFlags ? std::string(" ") + row.appendFlags : "";
    ScriptedServer server([&](Peer& peer) {
        LogInAndOpenEmptyInbox(peer, "LITERAL+",
                               "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft work)\r\n" +
                                   std::string(row.permanentFlags));
        const std::string append =
            ExpectCommand(peer, "APPEND \"INBOX\"" + flags + " {" + std::to_string(kTaggedMessage.size()) + "+}");
        EXPECT_EQ(peer.ReadBytes(kTaggedMessage.size() + 2), std::string(kTaggedMessage) + "\r\n");
        peer.Write(append + " OK [APPENDUID 7 1] stored\r\n");
        peer.Write("* BYE bye\r\n" + ExpectCommand(peer, "LOGOUT") + " OK done\r\n");
    });
    {
        component::ImapStore store(ServerSettings(server), component::Password("p"));
        store.Open();
        const component::Delivery delivery =
            store.Deliver(component::ImapStore::kRootId, component::OwnedMessage::Copy(kTaggedMessage), 1);
        EXPECT_TRUE(delivery.stored);
        store.Commit();
        EXPECT_EQ(store.TakeStored().size(), 1u);
        const LONG inbox = store.Children(component::ImapStore::kRootId).front();
        EXPECT_EQ(store.KeywordsLeftOut(), (std::map<LONG, std::uint64_t>{{inbox, row.leftOut}}));
    }
    server.Finish();
}

INSTANTIATE_TEST_SUITE_P(
    PermanentFlags, StoreAppendFlags,
    testing::Values(
        PermanentFlagsCase{"\\* lets every keyword be made",
                           "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] ok\r\n",
                           "(\\Flagged \\Seen $Forwarded work later)", 1},
        PermanentFlagsCase{"without \\* only the keyword listed",
                           "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft work)] ok\r\n",
                           "(\\Flagged \\Seen work)", 3},
        PermanentFlagsCase{"a system flag not listed is left out as well", "* OK [PERMANENTFLAGS (\\Seen \\*)] ok\r\n",
                           "(\\Seen $Forwarded work later)", 2},
        PermanentFlagsCase{"flags are listed in any letter case",
                           "* OK [PERMANENTFLAGS (\\SEEN \\flagged WORK)] ok\r\n", "(\\Flagged \\Seen work)", 3},
        PermanentFlagsCase{"an empty list keeps no flag at all", "* OK [PERMANENTFLAGS ()] ok\r\n", "", 6},
        PermanentFlagsCase{"no PERMANENTFLAGS: every flag is kept", "", "(\\Flagged \\Seen $Forwarded work later)", 1}),
    [](const testing::TestParamInfo<PermanentFlagsCase>& info) { return TestName(info.param.why); });

// A literal cannot carry a NUL byte: such a message is refused alone, before anything is sent for
// it, with the failure that fails one message; the next message goes to the server as ever.
TEST(ImapStore, RefusesAMessageWithANulAloneAndSendsTheNext)
{
    constexpr std::string_view kPlain = "Subject: plain\r\n\r\nbody\r\n";
    ScriptedServer server([&](Peer& peer) { StoreOneMessageInAnEmptyInbox(peer, kPlain); });
    {
        component::ImapStore store(ServerSettings(server), component::Password("p"));
        store.Open();
        using namespace std::string_literals;
        for (const std::string& withNul : {"Subject: a\0b\r\n\r\nbody\r\n"s, "Subject: s\r\n\r\nbody\0"s}) {
            try {
                store.Deliver(component::ImapStore::kRootId, component::OwnedMessage::Copy(withNul), 1);
                ADD_FAILURE() << "a message with a NUL byte was taken";
            } catch (const component::StoreError& refusal) {
                EXPECT_EQ(refusal.Result(), STORE_E_MESSAGE_REFUSED);
                EXPECT_EQ(std::string(refusal.what()), "it holds a NUL byte, which the mail server 127.0.0.1:" +
                                                           std::to_string(server.Port()) + " cannot take");
            }
        }
        EXPECT_TRUE(store.Deliver(component::ImapStore::kRootId, component::OwnedMessage::Copy(kPlain), 2).stored);
        store.Commit();
        const std::vector<component::MessageTag> stored = store.TakeStored();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].messageId, 2);
    }
    server.Finish();
}

// A distinct message per number, so that none is a duplicate of another.
std::string NumberedMessage(int number) { return "Subject: m" + std::to_string(number) + "\r\n\r\nbody\r\n"; }

// Delivers one message per answer to the Inbox in one batch, the server answering each APPEND of
// it in turn; gives the store's refusals of messages alone, or the text the batch failed with.
struct BatchOutcome {
    std::vector<component::RefusedMessage> refused;
    std::vector<LONG> stored;
    std::optional<std::string> failure;
};

BatchOutcome AppendAnswered(const std::vector<std::string>& answers)
{
    ScriptedServer server([&](Peer& peer) {
        LogInAndOpenEmptyInbox(peer, "LITERAL+");
        std::vector<std::string> tags;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const std::string message = NumberedMessage(static_cast<int>(i) + 1);
            tags.push_back(ExpectCommand(peer, "APPEND \"INBOX\" {" + std::to_string(message.size()) + "+}"));
            EXPECT_EQ(peer.ReadBytes(message.size() + 2), message + "\r\n");
        }
        std::uint32_t uid = 1;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const bool ok = answers[i].starts_with("OK");
            peer.Write(tags[i] + " " + (ok ? "OK [APPENDUID 7 " + std::to_string(uid++) + "] stored" : answers[i]) +
                       "\r\n");
        }
        peer.Write("* BYE bye\r\n" + ExpectCommand(peer, "LOGOUT") + " OK done\r\n");
    });
    BatchOutcome outcome;
    {
        component::ImapStore store(ServerSettings(server), component::Password("p"));
        store.Open();
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const LONG id = static_cast<LONG>(i) + 1;
            store.Deliver(component::ImapStore::kRootId, component::OwnedMessage::Copy(NumberedMessage(id)), id);
        }
        try {
            store.Commit();
        } catch (const component::StoreError& failure) {
            outcome.failure = failure.what();
        }
        outcome.refused = store.TakeRefused();
        for (const component::MessageTag& tag : store.TakeStored()) {
            outcome.stored.push_back(tag.messageId);
        }
        EXPECT_EQ(store.OldestUnsettled(), std::nullopt) << "every message of the batch has its outcome";
    }
    server.Finish();
    return outcome;
}

struct RefusalCase {
    const char* why;
    const char* answer;  // the tagged answer to the first of two APPENDs
    bool endsTheRun;
};

void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.why; }

class StoreRefusal : public testing::TestWithParam<RefusalCase> {};

// A refusal for the message's own sake fails that message alone, kept with the server's text for
// the program to name its file; a refusal that tells of the account or the mailbox fails the batch
// and with it the run. The message after it is stored either way.
TEST_P(StoreRefusal, IsGradedByItsCode)
{
    const RefusalCase& row = GetParam();
    const BatchOutcome outcome = AppendAnswered({row.answer, "OK"});

    EXPECT_EQ(outcome.stored, std::vector<LONG>{2});
    if (row.endsTheRun) {
        ASSERT_TRUE(outcome.failure);
        EXPECT_TRUE(outcome.failure->starts_with("The mail server 127.0.0.1:")) << *outcome.failure;
        EXPECT_NE(outcome.failure->find(" refused a message of 21 bytes for the mailbox \"INBOX\": "),
                  std::string::npos)
            << *outcome.failure;
        EXPECT_TRUE(outcome.refused.empty());
    } else {
        EXPECT_EQ(outcome.failure, std::nullopt);
        ASSERT_EQ(outcome.refused.size(), 1u);
        EXPECT_EQ(outcome.refused[0].messageId, 1);
        // The answer without its status: its code and text as the server sent them.
        EXPECT_EQ("NO " + outcome.refused[0].reason, row.answer);
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, StoreRefusal,
                         testing::Values(RefusalCase{"too big", "NO [TOOBIG] Message too large", false},
                                         RefusalCase{"unparsable", "NO [PARSE] Cannot parse the message", false},
                                         RefusalCase{"no code", "NO Can't save a zero byte message", false},
                                         RefusalCase{"another code", "NO [UNAVAILABLE] Try this one later", false},
                                         RefusalCase{"over quota", "NO [OVERQUOTA] Quota exceeded", true},
                                         RefusalCase{"over the provider's limit",
                                                     "NO [LIMIT] Daily upload volume exceeded", true},
                                         RefusalCase{"no permission", "NO [NOPERM] Not allowed to append", true},
                                         RefusalCase{"read-only mailbox", "NO [READ-ONLY] Mailbox is read-only", true},
                                         RefusalCase{"a command the server calls bad", "BAD Unexpected literal", true}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return TestName(info.param.why); });

// Ten refusals in a row in one mailbox tell of the mailbox, whatever their codes: the tenth ends
// the run. A message stored between them starts the count again.
TEST(ImapStore, TenRefusalsInARowEndTheRun)
{
    const std::string refused = "NO [TOOBIG] Message too large";
    std::vector<std::string> nineThenOne(9, refused);
    nineThenOne.push_back("OK");
    nineThenOne.insert(nineThenOne.end(), 9, refused);
    const BatchOutcome apart = AppendAnswered(nineThenOne);
    EXPECT_EQ(apart.failure, std::nullopt);
    EXPECT_EQ(apart.refused.size(), 18u);
    EXPECT_EQ(apart.stored, std::vector<LONG>{10});

    std::vector<std::string> tenThenOne(10, refused);
    tenThenOne.push_back("OK");
    const BatchOutcome inARow = AppendAnswered(tenThenOne);
    ASSERT_TRUE(inARow.failure);
    EXPECT_TRUE(inARow.failure->ends_with("Message too large (the last of 10 messages refused in a row)"))
        << *inARow.failure;
    EXPECT_EQ(inARow.refused.size(), 9u);
    EXPECT_EQ(inARow.stored, std::vector<LONG>{11});
}

// Memory that runs out while a batch is sent is no failure of the message being delivered alone:
// the batch's other messages go with it, so the store fails as a whole, never with the code that
// fails one message.
TEST(ImapStore, MemoryThatRunsOutWhileABatchIsSentFailsTheStore)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own allocations fail under the address-space limit this needs, and it "
                    "then ends the process instead of the store";
#endif
    constexpr std::string_view kSmall = "Subject: small\r\n\r\nbody\r\n";
    constexpr std::size_t kLargeSize = std::size_t{32} << 20;
    ScriptedServer server([&](Peer& peer) { StoreOneMessageInAnEmptyInbox(peer, kSmall); });
    const ChildResult result =
        RunInChildProcess([] { return std::string(); },
                          [&] {
                              component::imap::AppendLimits limits;
                              limits.maxBytesInFlight = 1u << 20;
                              component::ImapStore store(ServerSettings(server), component::Password("p"), limits);
                              store.Open();
                              store.Deliver(component::ImapStore::kRootId, component::OwnedMessage::Copy(kSmall), 1);
                              std::string large = "Subject: large\r\n\r\n";
                              large.resize(kLargeSize, 'x');
                              component::OwnedMessage message = component::OwnedMessage::Copy(large);
                              large = std::string();
                              // Room for what the store reads of the message, none for the copy that goes out.
                              if (const std::string reason = LimitAddressSpace(kLargeSize / 2); !reason.empty()) {
                                  return "skip: " + reason;
                              }
                              try {
                                  store.Deliver(component::ImapStore::kRootId, std::move(message), 2);
                                  return std::string("delivered");
                              } catch (const component::StoreError& failure) {
                                  return std::to_string(failure.Result()) + ": " + failure.what();
                              }
                          });
    server.Finish();
    ASSERT_TRUE(result.ran) << result.skipReason;
    if (result.output.starts_with("skip: ")) {
        GTEST_SKIP() << result.output;
    }
    EXPECT_EQ(result.output, std::to_string(component::ResultFromErrno(ENOMEM)) +
                                 ": Out of memory while sending 2 messages to the mail server 127.0.0.1:" +
                                 std::to_string(server.Port()) + ": those the server did not confirm are not stored");
}

}  // namespace

namespace {

// Receipts: one header section, bodies of one length that differ.
std::string Receipt(int number) { return "Subject: receipt\r\n\r\nnumber " + std::to_string(100 + number) + "\r\n"; }

// Messages of this run are known by their digest once the server has them: a newcomer of the same
// length and header section is not compared with each of them by fetching it back.
TEST(StoreDuplicates, MessagesOfThisRunAreNotFetchedBackForANewcomerOfTheirLength)
{
    constexpr int kMessages = 3;
    ScriptedServer server([&](Peer& peer) {
        LogInAndOpenEmptyInbox(peer, "LITERAL+ UIDPLUS",
                               "* FLAGS (\\Seen)\r\n* OK [PERMANENTFLAGS (\\Seen \\*)] ok\r\n");
        for (int i = 0; i < kMessages; ++i) {
            const std::string message = Receipt(i);
            const std::string append =
                ExpectCommand(peer, "APPEND \"INBOX\" {" + std::to_string(message.size()) + "+}");
            EXPECT_EQ(peer.ReadBytes(message.size() + 2), message + "\r\n");
            peer.Write(append + " OK [APPENDUID 7 " + std::to_string(i + 1) + "] stored\r\n");
        }
        peer.Write("* BYE bye\r\n" + ExpectCommand(peer, "LOGOUT") + " OK done\r\n");
    });
    {
        component::ImapStore store(ServerSettings(server), component::Password("p"),
                                   component::imap::AppendLimits{8u << 20, 1});
        store.Open();
        for (int i = 0; i < kMessages; ++i) {
            EXPECT_TRUE(
                store.Deliver(component::ImapStore::kRootId, component::OwnedMessage::Copy(Receipt(i)), i).stored);
        }
        store.Commit();
    }
    server.Finish();
}

}  // namespace

namespace {

// What a server makes of a bare CR in a message appended: servers differ.
enum class BareCr {
    Kept,
    StoredAsCrlf,
    // Kept, but one at the very end of a message is dropped, as Dovecot 2.3 does.
    LastDropped,
};

// A server of one mailbox, INBOX, that answers whatever the store sends, for tests that count the
// commands of a whole import rather than script each one. It offers LITERAL+ and no MULTIAPPEND.
struct InboxServer {
    std::string capabilities;  // offered besides LITERAL+
    bool tellsUidNext = true;  // in the answer to SELECT and EXAMINE
    // As some servers do: "NO Current box is selected READ-ONLY." to an APPEND into INBOX while
    // this connection has it open with EXAMINE.
    bool refusesAppendWhileReadOnly = false;
    std::vector<std::string> held;  // INBOX's messages before the run
    BareCr bareCr = BareCr::Kept;   // in the messages appended
};

// What the server saw: each command's name ("UID FETCH" as one name), in order; INBOX's messages
// at the end.
struct InboxLog {
    std::vector<std::string> commands;
    std::vector<std::string> messages;

    std::size_t Count(std::initializer_list<std::string_view> names) const
    {
        return static_cast<std::size_t>(std::count_if(commands.begin(), commands.end(), [&](const std::string& c) {
            return std::find(names.begin(), names.end(), c) != names.end();
        }));
    }
};

struct InboxMessage {
    std::uint32_t uid;
    std::string bytes;
};

// The FETCH answer for one message, with the items asked for: UID always, RFC822.SIZE,
// BODY[HEADER] and BODY[] as named.
std::string FetchAnswer(std::size_t sequence, const InboxMessage& message, std::string_view items)
{
    std::string answer = "* " + std::to_string(sequence) + " FETCH (UID " + std::to_string(message.uid);
    if (items.find("RFC822.SIZE") != std::string_view::npos) {
        answer += " RFC822.SIZE " + std::to_string(message.bytes.size());
    }
    if (items.find("BODY.PEEK[HEADER]") != std::string_view::npos) {
        // A message without an empty line of CRLF is all header section to a server that takes no
        // bare CR for a line end.
        const std::size_t empty = message.bytes.find("\r\n\r\n");
        const std::string header = empty == std::string::npos ? message.bytes : message.bytes.substr(0, empty + 4);
        answer += " BODY[HEADER] {" + std::to_string(header.size()) + "}\r\n" + header;
    }
    if (items.find("BODY.PEEK[]") != std::string_view::npos) {
        answer += " BODY[] {" + std::to_string(message.bytes.size()) + "}\r\n" + message.bytes;
    }
    return answer + ")\r\n";
}

// UID FETCH of a set ("4", "*", "5:*") in INBOX: a range up to "*" names the last message even when
// it starts past it.
std::string AnswerUidFetch(const std::vector<InboxMessage>& inbox, std::string_view set, std::string_view items)
{
    std::string answer;
    const bool toLast = set.ends_with(":*") || set == "*";
    const std::uint32_t from = set == "*" ? 0 : static_cast<std::uint32_t>(std::stoul(std::string(set)));
    for (std::size_t i = 0; i < inbox.size(); ++i) {
        const bool last = i + 1 == inbox.size();
        const bool named = set == "*" ? last : toLast ? inbox[i].uid >= from || last : inbox[i].uid == from;
        if (named) {
            answer += FetchAnswer(i + 1, inbox[i], items);
        }
    }
    return answer;
}

// The message as the server stores it.
std::string Stored(std::string bytes, BareCr bareCr)
{
    if (bareCr == BareCr::LastDropped && bytes.ends_with('\r')) {
        bytes.pop_back();
    }
    if (bareCr != BareCr::StoredAsCrlf) {
        return bytes;
    }
    std::string stored;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        stored += bytes[i];
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) {
            stored += '\n';
        }
    }
    return stored;
}

void ServeInbox(Peer& peer, const InboxServer& server, InboxLog& log)
{
    const bool uidPlus = server.capabilities.find("UIDPLUS") != std::string::npos;
    const bool unselect = server.capabilities.find("UNSELECT") != std::string::npos;
    std::vector<InboxMessage> inbox;
    std::uint32_t nextUid = 1;
    for (const std::string& held : server.held) {
        inbox.push_back({nextUid++, held});
    }
    enum class Open { None, ReadWrite, ReadOnly } open = Open::None;
    peer.Write(Greeting("LITERAL+"));
    for (;;) {
        const std::string line = peer.ReadLine();
        const std::string tag = line.substr(0, line.find(' '));
        std::string rest = line.substr(std::min(line.size(), tag.size() + 1));
        std::string name = rest.substr(0, rest.find(' '));
        rest.erase(0, std::min(rest.size(), name.size() + 1));
        if (name == "UID") {
            name += " " + rest.substr(0, rest.find(' '));
            rest.erase(0, std::min(rest.size(), name.size() - 3));
        }
        log.commands.push_back(name);
        if (name == "LOGIN") {
            peer.Write(LoggedIn(tag, server.capabilities.empty() ? "LITERAL+" : "LITERAL+ " + server.capabilities));
        } else if (name == "LIST") {
            peer.Write("* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n" + tag + " OK done\r\n");
        } else if (name == "SELECT" || name == "EXAMINE") {
            EXPECT_EQ(rest, "\"INBOX\"");
            open = name == "EXAMINE" ? Open::ReadOnly : Open::ReadWrite;
            std::string answer = "* FLAGS (\\Seen)\r\n";
            if (open == Open::ReadWrite) {
                answer += "* OK [PERMANENTFLAGS (\\Seen \\*)] ok\r\n";
            }
            answer += "* " + std::to_string(inbox.size()) + " EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n";
            if (server.tellsUidNext) {
                answer += "* OK [UIDNEXT " + std::to_string(nextUid) + "] ok\r\n";
            }
            peer.Write(answer + tag +
                       (open == Open::ReadOnly ? " OK [READ-ONLY] done\r\n" : " OK [READ-WRITE] done\r\n"));
        } else if (name == "APPEND") {
            std::string bytes = peer.ReadBytes(std::stoul(line.substr(line.rfind('{') + 1)));
            EXPECT_EQ(peer.ReadLine(), "");
            if (server.refusesAppendWhileReadOnly && open == Open::ReadOnly) {
                peer.Write(tag + " NO Current box is selected READ-ONLY.\r\n");
                continue;
            }
            inbox.push_back({nextUid, Stored(std::move(bytes), server.bareCr)});
            peer.Write(tag + " OK" + (uidPlus ? " [APPENDUID 7 " + std::to_string(nextUid) + "]" : "") + " done\r\n");
            ++nextUid;
        } else if (name == "UID FETCH") {
            EXPECT_NE(open, Open::None) << "FETCH without an open mailbox";
            const std::string set = rest.substr(0, rest.find(' '));
            peer.Write(AnswerUidFetch(inbox, set, rest.substr(set.size())) + tag + " OK done\r\n");
        } else if (name == "CLOSE" || (name == "UNSELECT" && unselect)) {
            EXPECT_NE(open, Open::None) << name << " without an open mailbox";
            EXPECT_FALSE(name == "CLOSE" && open == Open::ReadWrite) << "CLOSE removes the \\Deleted messages of INBOX";
            open = Open::None;
            peer.Write(tag + " OK done\r\n");
        } else if (name == "LOGOUT") {
            peer.Write("* BYE bye\r\n" + tag + " OK done\r\n");
            break;
        } else {
            ADD_FAILURE() << "the server does not know " << line;
            peer.Write(tag + " BAD unknown command\r\n");
        }
    }
    for (InboxMessage& message : inbox) {
        log.messages.push_back(std::move(message.bytes));
    }
}

// Delivers the messages to the Inbox with limits, commits, and gives what the server saw; every
// message must be stored, or with found, every message must be found in the mailbox.
InboxLog ImportToInbox(const InboxServer& options, const std::vector<std::string>& messages, std::size_t batch,
                       bool keepDuplicates = false, bool found = false)
{
    InboxLog log;
    ScriptedServer server([&](Peer& peer) { ServeInbox(peer, options, log); });
    {
        component::StoreSettings settings = ServerSettings(server);
        settings.keepDuplicates = keepDuplicates;
        component::ImapStore store(settings, component::Password("p"), component::imap::AppendLimits{8u << 20, batch});
        try {
            store.Open();
            for (std::size_t i = 0; i < messages.size(); ++i) {
                EXPECT_NE(store
                              .Deliver(component::ImapStore::kRootId, component::OwnedMessage::Copy(messages[i]),
                                       static_cast<LONG>(i))
                              .stored,
                          found)
                    << "message " << i;
            }
            store.Commit();
        } catch (const component::StoreError& failure) {
            ADD_FAILURE() << failure.what();
        }
        EXPECT_EQ(store.TakeStored().size(), found ? 0 : messages.size());
    }
    server.Finish();
    EXPECT_EQ(log.messages.size(), options.held.size() + (found ? 0 : messages.size()));
    return log;
}

// Messages of one length and header section that differ in their bodies.
std::vector<std::string> Numbered(int count, std::string_view subject = "m")
{
    std::vector<std::string> messages;
    for (int i = 0; i < count; ++i) {
        messages.push_back("Subject: " + std::string(subject) + "\r\n\r\nnumber " + std::to_string(100 + i) + "\r\n");
    }
    return messages;
}

struct UidNextCase {
    const char* why;
    const char* capabilities;
    int held;  // messages INBOX holds before the run, none like those imported
    bool keepDuplicates;
    // Commands the server's silence may cost: learning the next UID once per mailbox, and again
    // after each batch where no APPENDUID told it.
    std::size_t extraCommands;
};

void PrintTo(const UidNextCase& row, std::ostream* out) { *out << row.why; }

class StoreUidNext : public testing::TestWithParam<UidNextCase> {};

// A server that tells no UIDNEXT when a mailbox is opened costs the import no more openings of
// the mailbox than one that tells it (40 messages in batches of 10), and at most one command per
// mailbox, or per batch, to learn it.
TEST_P(StoreUidNext, AMissingUidNextCostsNoOpeningOfTheMailbox)
{
    const UidNextCase& row = GetParam();
    const std::vector<std::string> messages = Numbered(40);
    InboxServer server{row.capabilities, true, false, Numbered(row.held, "held")};
    const InboxLog told = ImportToInbox(server, messages, 10, row.keepDuplicates);
    server.tellsUidNext = false;
    const InboxLog silent = ImportToInbox(server, messages, 10, row.keepDuplicates);
    EXPECT_EQ(silent.Count({"SELECT", "EXAMINE"}), told.Count({"SELECT", "EXAMINE"}));
    EXPECT_LE(silent.commands.size(), told.commands.size() + row.extraCommands);
}

INSTANTIATE_TEST_SUITE_P(UidNext, StoreUidNext,
                         testing::Values(UidNextCase{"an empty mailbox with APPENDUID", "UIDPLUS", 0, false, 0},
                                         UidNextCase{"a mailbox that holds messages with APPENDUID", "UIDPLUS", 3,
                                                     false, 1},
                                         UidNextCase{"duplicates kept", "UIDPLUS", 3, true, 1},
                                         UidNextCase{"without APPENDUID", "UNSELECT", 3, false, 1 + 4}),
                         [](const testing::TestParamInfo<UidNextCase>& info) { return TestName(info.param.why); });

struct ReadOnlyCase {
    const char* why;
    const char* capabilities;
    int held;  // messages INBOX holds before the run, of one header and length with the last imported
    bool tellsUidNext;
    bool keepDuplicates;
};

void PrintTo(const ReadOnlyCase& row, std::ostream* out) { *out << row.why; }

class StoreReadOnlyMailbox : public testing::TestWithParam<ReadOnlyCase> {};

// Reading a mailbox opens it read-only (EXAMINE); a server that refuses an APPEND into the mailbox
// open read-only still gets every message, the mailbox left first with UNSELECT where offered,
// else with CLOSE (which removes nothing from a mailbox open read-only). Batches of two.
TEST_P(StoreReadOnlyMailbox, NothingIsAppendedIntoTheMailboxOpenReadOnly)
{
    const ReadOnlyCase& row = GetParam();
    std::vector<std::string> messages = Numbered(6);
    // Compared with the messages held, which are fetched in a batch after the first.
    messages.push_back(Numbered(1, "held").front());
    std::vector<std::string> held = Numbered(row.held + 1, "held");
    held.erase(held.begin());
    const InboxServer server{row.capabilities, row.tellsUidNext, true, held};
    const InboxLog log = ImportToInbox(server, messages, 2, row.keepDuplicates);
    if (server.capabilities.find("UNSELECT") != std::string::npos) {
        EXPECT_EQ(log.Count({"CLOSE"}), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReadOnly, StoreReadOnlyMailbox,
    testing::Values(ReadOnlyCase{"a message compared with one the mailbox held", "UIDPLUS UNSELECT", 1, true, false},
                    ReadOnlyCase{"UIDs read back after each batch", "UNSELECT", 0, true, false},
                    ReadOnlyCase{"without UNSELECT", "", 0, true, false},
                    ReadOnlyCase{"duplicates kept and no UIDNEXT told", "UIDPLUS", 0, false, true}),
    [](const testing::TestParamInfo<ReadOnlyCase>& info) { return TestName(info.param.why); });

}  // namespace

namespace {

// The Inbox of an account on a server that drops every connection once it has stored a given
// number of messages over it: as much of IMAP as the store speaks while it sends a batch, loses
// the connection, looks for what arrived and takes messages out by UID. Each message is kept once
// per APPEND that stored it; APPENDUID only where UIDPLUS is offered.
class DroppingInbox {
public:
    // capabilities: what the server offers, before the login and after it.
    explicit DroppingInbox(std::string capabilities = "LITERAL+ UIDPLUS") : m_capabilities(std::move(capabilities)) {}

    // A script for one connection that stores up to storing messages and then drops it; with 0 it
    // drops the connection right after the login.
    std::function<void(Peer&)> Connection(std::size_t storing)
    {
        return [this, storing](Peer& peer) { Serve(peer, storing, false); };
    }
    // As Connection, but the APPEND after the stored ones is read whole and left unanswered when
    // the connection drops: its message is stored only when the next connection sends an APPEND,
    // after that connection looked for it, as a server still busy with a lost session's command.
    std::function<void(Peer&)> StoringLate(std::size_t storing)
    {
        return [this, storing](Peer& peer) { Serve(peer, storing, true); };
    }

    // The messages it holds, by UID.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> held;
        for (std::size_t uid = 1; uid <= m_messages.size(); ++uid) {
            if (!m_expunged.contains(uid)) {
                held.push_back(m_messages[uid - 1]);
            }
        }
        return held;
    }
    // Every UID STORE and UID EXPUNGE command as sent, without its tag.
    const std::vector<std::string>& Removals() const { return m_removals; }
    // Every LOGIN and AUTHENTICATE command as sent, without its tag.
    const std::vector<std::string>& Logins() const { return m_logins; }

private:
    void Serve(Peer& peer, std::size_t storing, bool late)
    {
        peer.Write(Greeting(m_capabilities));
        std::size_t stored = 0;
        for (;;) {
            const std::string line = peer.ReadLine();
            const std::string tag = line.substr(0, line.find(' '));
            const std::string command = line.substr(tag.size() + 1);
            if (command.starts_with("LOGIN ") || command.starts_with("AUTHENTICATE ")) {
                m_logins.push_back(command);
                peer.Write(LoggedIn(tag, m_capabilities));
                if (storing == 0) {
                    return;
                }
            } else if (command == "LIST \"\" \"*\"") {
                peer.Write("* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n" + tag + " OK done\r\n");
            } else if (command == "SELECT \"INBOX\"" || command == "EXAMINE \"INBOX\"") {
                peer.Write("* " + std::to_string(m_messages.size() - m_expunged.size()) +
                           " EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + "* OK [UIDNEXT " +
                           std::to_string(m_messages.size() + 1) + "] ok\r\n" + tag + " OK done\r\n");
            } else if (command.starts_with("UID FETCH ")) {
                peer.Write(Fetched(command.substr(10)) + tag + " OK done\r\n");
            } else if (command == "CLOSE") {
                // Leaves the Inbox that looking for arrived messages opened read-only.
                peer.Write(tag + " OK done\r\n");
            } else if (command.starts_with("UID STORE ") || command.starts_with("UID EXPUNGE ")) {
                m_removals.push_back(command);
                if (command.starts_with("UID EXPUNGE ")) {
                    m_expunged.insert(std::stoul(command.substr(12)));
                }
                peer.Write(tag + " OK done\r\n");
            } else if (command.starts_with("APPEND \"INBOX\" ")) {
                const std::size_t open = command.rfind('{');
                const std::size_t size = std::stoul(command.substr(open + 1));
                std::string message = peer.ReadBytes(size);
                EXPECT_EQ(peer.ReadLine(), "");
                if (stored == storing && late) {
                    m_late = std::move(message);
                    return;
                }
                if (m_late) {
                    m_messages.push_back(*std::exchange(m_late, std::nullopt));
                }
                m_messages.push_back(std::move(message));
                const bool uidplus = m_capabilities.find("UIDPLUS") != std::string::npos;
                peer.Write(tag + " OK " + (uidplus ? "[APPENDUID 7 " + std::to_string(m_messages.size()) + "] " : "") +
                           "stored\r\n");
                if (++stored == storing && !late) {
                    return;
                }
            } else if (command == "LOGOUT") {
                peer.Write("* BYE bye\r\n" + tag + " OK done\r\n");
                return;
            } else {
                ADD_FAILURE() << "unexpected command: " << line;
                peer.Write(tag + " BAD unknown\r\n");
            }
        }
    }

    // The untagged FETCH responses to "first:* (UID RFC822.SIZE BODY.PEEK[HEADER])" or to
    // "uid (UID BODY.PEEK[])"; a range past the last UID names the last message, as the protocol says.
    std::string Fetched(const std::string& arguments) const
    {
        const std::size_t first = std::stoul(arguments);
        const bool headers = arguments.find(":*") != std::string::npos;
        std::string out;
        const std::size_t from = headers ? std::min<std::size_t>(first, m_messages.size()) : first;
        const std::size_t to = headers ? m_messages.size() : std::min(first, m_messages.size());
        for (std::size_t uid = std::max<std::size_t>(from, 1); uid <= to; ++uid) {
            if (m_expunged.contains(uid)) {
                continue;
            }
            const std::string& message = m_messages[uid - 1];
            const std::string item = headers ? message.substr(0, message.find("\r\n\r\n") + 4) : message;
            out += "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
                   (headers ? " RFC822.SIZE " + std::to_string(message.size()) + " BODY[HEADER] {"
                            : std::string(" BODY[] {")) +
                   std::to_string(item.size()) + "}\r\n" + item + ")\r\n";
        }
        return out;
    }

    std::string m_capabilities;
    std::vector<std::string> m_messages;  // by UID, from 1
    std::set<std::size_t> m_expunged;     // UIDs
    std::optional<std::string> m_late;    // read by a lost connection, not stored yet
    std::vector<std::string> m_logins;
    std::vector<std::string> m_removals;
};

// A password command runs again at every login: a token it printed may have expired by a reconnect.
struct EachLoginCase {
    const char* why;
    component::AuthMechanism auth;
    const char* capabilities;
    // The login commands for the tokens token-1, token-2, token-3.
    std::function<std::string(int)> login;
};

std::ostream& operator<<(std::ostream& out, const EachLoginCase& c) { return out << c.why; }

class EachLogin : public testing::TestWithParam<EachLoginCase> {};

TEST_P(EachLogin, RunsThePasswordCommandAgainAfterALostLink)
{
    const EachLoginCase& row = GetParam();
    constexpr int kMessages = 9;
    DroppingInbox inbox(row.capabilities);
    ScriptedServer server({inbox.Connection(3), inbox.Connection(3), inbox.Connection(kMessages)});
    const std::filesystem::path counter =
        std::filesystem::temp_directory_path() / ("vellumir-logins-" + std::to_string(::getpid()));
    std::filesystem::remove(counter);
    component::StoreSettings settings = ServerSettings(server);
    settings.passwordCommand = "n=$(( $(cat " + counter.string() + " 2>/dev/null || echo 0) + 1 )); echo $n > " +
                               counter.string() + "; echo token-$n";
    settings.passwordCommandOrigin = "VELLUMIR_PASSWORD_COMMAND";
    settings.auth = row.auth;
    {
        component::ImapStore store(std::move(settings), std::nullopt, component::imap::AppendLimits{8u << 20, 100});
        store.Open();
        for (int i = 0; i < kMessages; ++i) {
            store.Deliver(component::ImapStore::kRootId, component::OwnedMessage::Copy(NumberedMessage(i)), i);
        }
        try {
            store.Commit();
        } catch (const component::StoreError& failure) {
            ADD_FAILURE() << failure.what();
        }
    }
    server.Finish();
    std::filesystem::remove(counter);
    EXPECT_EQ(inbox.Logins(), (std::vector<std::string>{row.login(1), row.login(2), row.login(3)}));
    EXPECT_EQ(inbox.Messages().size(), static_cast<std::size_t>(kMessages));
}

INSTANTIATE_TEST_SUITE_P(
    ImapStoreReconnects, EachLogin,
    testing::Values(EachLoginCase{"a password", component::AuthMechanism::Auto, "LITERAL+ UIDPLUS",
                                  [](int n) { return "LOGIN \"u\" \"token-" + std::to_string(n) + "\""; }},
                    EachLoginCase{"an OAuth2 token", component::AuthMechanism::OAuth2,
                                  "LITERAL+ UIDPLUS AUTH=XOAUTH2 SASL-IR",
                                  [](int n) {
                                      return "AUTHENTICATE XOAUTH2 " + Base64("user=u\x01"
                                                                              "auth=Bearer token-" +
                                                                              std::to_string(n) + "\x01\x01");
                                  }}),
    [](const testing::TestParamInfo<EachLoginCase>& info) { return TestName(info.param.why); });

// No secret goes over a link without TLS unless tls=none: a server that does not offer STARTTLS
// on imap:// is left before any login, whichever way auth= asks for.
TEST(ImapStoreLogin, NoSecretGoesOverALinkWithoutTlsUnlessTlsIsNone)
{
    for (const component::AuthMechanism auth : {component::AuthMechanism::Auto, component::AuthMechanism::Plain,
                                                component::AuthMechanism::Login, component::AuthMechanism::OAuth2}) {
        SCOPED_TRACE(static_cast<int>(auth));
        ScriptedServer server([](Peer& peer) {
            peer.Write(Greeting("AUTH=PLAIN AUTH=OAUTHBEARER AUTH=XOAUTH2 SASL-IR"));
            EXPECT_EQ(peer.ReadToEnd(), "");
        });
        component::StoreSettings settings = ServerSettings(server);
        settings.tls = "required";
        settings.passwordCommand = "echo secret-token";
        settings.passwordCommandOrigin = "VELLUMIR_PASSWORD_COMMAND";
        settings.auth = auth;
        try {
            component::ImapStore store(std::move(settings), std::nullopt);
            store.Open();
            ADD_FAILURE() << "the store opened";
        } catch (const component::StoreError& failure) {
            EXPECT_NE(std::string(failure.what()).find("does not offer STARTTLS"), std::string::npos) << failure.what();
        }
        server.Finish();
    }
}

// A server that drops the link after every 3 messages it stored, 6 times: each connection gets
// further, so the run goes on however many times that happens, and every message is stored once.
TEST(ImapStoreReconnects, ALinkDroppedAfterEveryFewMessagesStoredStillStoresThemAll)
{
    constexpr int kMessages = 21;
    DroppingInbox inbox;
    std::vector<std::function<void(Peer&)>> connections;
    for (int i = 0; i < kMessages / 3 - 1; ++i) {
        connections.push_back(inbox.Connection(3));
    }
    connections.push_back(inbox.Connection(kMessages));  // the last 3, then the logout
    ScriptedServer server(std::move(connections));
    {
        component::ImapStore store(ServerSettings(server), component::Password("p"),
                                   component::imap::AppendLimits{8u << 20, 100});
        store.Open();
        for (int i = 0; i < kMessages; ++i) {
            store.Deliver(component::ImapStore::kRootId, component::OwnedMessage::Copy(NumberedMessage(i)), i);
        }
        try {
            store.Commit();
        } catch (const component::StoreError& failure) {
            ADD_FAILURE() << failure.what();
        }
        EXPECT_EQ(store.TakeStored().size(), std::size_t{kMessages});
    }
    server.Finish();
    std::vector<std::string> expected;
    for (int i = 0; i < kMessages; ++i) {
        expected.push_back(NumberedMessage(i));
    }
    EXPECT_EQ(inbox.Messages(), expected);
}

// A server that stores 3 messages of a batch and is then lost for good (every later connection
// drops after the login): the run fails, and the messages the server confirmed are told as stored.
TEST(ImapStoreReconnects, MessagesStoredBeforeTheRunFailsAreToldAsStored)
{
    DroppingInbox inbox;
    std::vector<std::function<void(Peer&)>> connections{inbox.Connection(3)};
    for (int i = 0; i < 6; ++i) {
        connections.push_back(inbox.Connection(0));
    }
    ScriptedServer server(std::move(connections));
    {
        component::ImapStore store(ServerSettings(server), component::Password("p"),
                                   component::imap::AppendLimits{8u << 20, 100});
        store.Open();
        for (int i = 0; i < 10; ++i) {
            store.Deliver(component::ImapStore::kRootId, component::OwnedMessage::Copy(NumberedMessage(i)), i);
        }
        try {
            store.Commit();
            ADD_FAILURE() << "the commit succeeded";
        } catch (const component::StoreError& failure) {
            EXPECT_NE(std::string(failure.what()).find("was lost 6 times"), std::string::npos) << failure.what();
        }
        const std::vector<component::MessageTag> stored = store.TakeStored();
        std::vector<LONG> ids;
        for (const component::MessageTag& tag : stored) {
            ids.push_back(tag.messageId);
        }
        EXPECT_EQ(ids, (std::vector<LONG>{0, 1, 2}));
    }
    server.Finish();
    EXPECT_EQ(inbox.Messages().size(), 3u);
}

// A lost connection's APPEND that the server stores only after the new session looked for it and
// sent it again: where UIDPLUS is offered, the copy sent again is taken out by its UID, and no other
// message; without it the late copy stays, as the store cannot take out one message alone.
struct LateStoreCase {
    const char* why;
    const char* capabilities;
    std::vector<int> held;  // the numbers of the messages the Inbox holds after the run
    std::vector<std::string> removals;
};

void PrintTo(const LateStoreCase& row, std::ostream* out) { *out << row.why; }

class StoreLateCopies : public testing::TestWithParam<LateStoreCase> {};

TEST_P(StoreLateCopies, TheCopySentAgainGoesWhereTheServerStoredTheLostOneAfterAll)
{
    const LateStoreCase& row = GetParam();
    DroppingInbox inbox(row.capabilities);
    // The first connection stores 2 messages, takes in the third and drops; the second stores the
    // third's late copy, the third again and the rest.
    ScriptedServer server({inbox.StoringLate(2), inbox.Connection(100)});
    {
        component::ImapStore store(ServerSettings(server), component::Password("p"),
                                   component::imap::AppendLimits{8u << 20, 100});
        store.Open();
        for (int i = 0; i < 5; ++i) {
            store.Deliver(component::ImapStore::kRootId, component::OwnedMessage::Copy(NumberedMessage(i)), i);
        }
        try {
            store.Commit();
        } catch (const component::StoreError& failure) {
            ADD_FAILURE() << failure.what();
        }
        EXPECT_EQ(store.TakeStored().size(), 5u);
    }
    server.Finish();
    std::vector<std::string> expected;
    for (const int number : row.held) {
        expected.push_back(NumberedMessage(number));
    }
    EXPECT_EQ(inbox.Messages(), expected);
    EXPECT_EQ(inbox.Removals(), row.removals);
}

INSTANTIATE_TEST_SUITE_P(ImapStoreReconnects, StoreLateCopies,
                         testing::Values(LateStoreCase{"UIDPLUS",
                                                       "LITERAL+ UIDPLUS",
                                                       {0, 1, 2, 3, 4},
                                                       {"UID STORE 4 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 4"}},
                                         LateStoreCase{"no UIDPLUS", "LITERAL+", {0, 1, 2, 2, 3, 4}, {}}),
                         [](const testing::TestParamInfo<LateStoreCase>& info) { return TestName(info.param.why); });

}  // namespace

namespace {

struct RefusedCreateCase {
    const char* why;
    const char* folderPrefix;
    const char* create;  // the CREATE's mailbox, as sent
    const char* answer;  // the server's NO, after the tag
    bool sentItems;      // SentItemsFolder, else CreateFolder of "Foo" under the root
    const char* text;    // the failure's text; "%s" stands for the server's host:port
};

void PrintTo(const RefusedCreateCase& row, std::ostream* out) { *out << row.why; }

class StoreRefusedCreate : public testing::TestWithParam<RefusedCreateCase> {};

// A CREATE that the server refuses is told with the server's text; the Sent Items setting is named
// only where the refused name came from it.
TEST_P(StoreRefusedCreate, TellsTheServersTextAndNamesOnlyTheSettingTheNameCameFrom)
{
    const RefusedCreateCase& row = GetParam();
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Greeting("LITERAL+"));
        peer.Write(LoggedIn(ExpectCommand(peer, "LOGIN \"u\" \"p\""), "LITERAL+"));
        peer.Write("* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n" + ExpectCommand(peer, "LIST \"\" \"*\"") +
                   " OK done\r\n");
        // The mailbox of a folder is opened with its CREATE, the folder-prefix mailbox is not; the
        // subscription sent with a refused CREATE is taken back.
        const std::string create = ExpectCommand(peer, std::string("CREATE ") + row.create);
        const std::string subscribe = ExpectCommand(peer, std::string("SUBSCRIBE ") + row.create);
        std::string answers = create + " " + row.answer + "\r\n" + subscribe + " OK done\r\n";
        if (*row.folderPrefix == '\0') {
            answers += ExpectCommand(peer, std::string("SELECT ") + row.create) + " NO Mailbox doesn't exist\r\n";
        }
        peer.Write(answers);
        peer.Write(ExpectCommand(peer, std::string("UNSUBSCRIBE ") + row.create) + " OK done\r\n");
        peer.Write("* BYE bye\r\n" + ExpectCommand(peer, "LOGOUT") + " OK done\r\n");
    });
    std::string expected = row.text;
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    expected.replace(expected.find("%s"), 2, address);
    {
        component::StoreSettings settings = ServerSettings(server);
        settings.folderPrefix = row.folderPrefix;
        component::ImapStore store(settings, component::Password("p"));
        store.Open();
        try {
            if (row.sentItems) {
                store.SentItemsFolder();
            } else {
                store.CreateFolder(component::ImapStore::kRootId, u"Foo");
            }
            ADD_FAILURE() << "the folder was made";
        } catch (const component::FolderRefused& refusal) {
            EXPECT_FALSE(row.sentItems) << "refused as a folder of the import: " << refusal.what();
            EXPECT_EQ(std::string(refusal.what()), expected);
        } catch (const component::StoreError& failure) {
            EXPECT_TRUE(row.sentItems) << "failed as a store: " << failure.what();
            EXPECT_EQ(std::string(failure.what()), expected);
        }
    }
    server.Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Create, StoreRefusedCreate,
    testing::Values(
        RefusedCreateCase{"a folder of the import", "", "\"Foo\"", "NO [CANNOT] Invalid mailbox name", false,
                          "the mail server %s refused it: [CANNOT] Invalid mailbox name"},
        RefusedCreateCase{"the Sent Items folder", "", "\"Sent Items\"", "NO [LIMIT] Too many mailboxes", true,
                          "The mail server %s refused to create the Sent Items folder \"Sent Items\" (named by "
                          "sent-items= in store.conf (or VELLUMIR_SENT_ITEMS)): [LIMIT] Too many mailboxes"},
        RefusedCreateCase{"the folder-prefix mailbox on the way to Sent Items", "Import", "\"Import\"",
                          "NO Permission denied", true,
                          "The mail server %s refused to create the mailbox \"Import\" of folder-prefix= in "
                          "store.conf: Permission denied"}),
    [](const testing::TestParamInfo<RefusedCreateCase>& info) { return TestName(info.param.why); });
// The process's peak resident memory so far, in kB (VmHWM); 0 when it cannot be read.
std::uint64_t PeakMemoryKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stoull(line.substr(6));
        }
    }
    return 0;
}

struct FloodCase {
    const char* why;
    // What the server answers LIST with: a block sent again and again (after a head, once) until
    // the client closes the connection or the whole flood is sent, followed by the tagged OK.
    const char* head;
    const char* block;
    std::size_t blocks;
    const char* tail;
    // The store's error after "The mail server 127.0.0.1:<port> "; empty when the store opens.
    const char* failure;
};

void PrintTo(const FloodCase& row, std::ostream* out) { *out << row.why; }

class StoreMemoryBounds : public testing::TestWithParam<FloodCase> {};

// A server that floods the client with more than it may keep leaves the client's peak memory far
// below the flood; past a bound the store gives the connection up at once, naming the server and
// what it sent too much of, and does not connect again (the server takes one connection only, and
// a second attempt would end in another failure after a wait).
TEST_P(StoreMemoryBounds, KeepPeakMemoryUnder200MbAndGiveTheConnectionUp)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine inflate the peak resident memory (VmHWM) "
                    "that this test measures";
#endif
    const FloodCase& row = GetParam();
    std::string block;
    while (block.size() < (64u << 10)) {
        block += row.block;
    }
    const std::size_t perBlock = block.size() / std::string_view(row.block).size();
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Greeting("LITERAL+"));
        peer.Write(LoggedIn(ExpectCommand(peer, "LOGIN \"u\" \"p\""), "LITERAL+"));
        const std::string list = ExpectCommand(peer, "LIST \"\" \"*\"");
        if (!peer.Offer(row.head)) {
            return;
        }
        for (std::size_t sent = 0; sent < row.blocks; sent += perBlock) {
            if (!peer.Offer(block)) {
                return;
            }
        }
        if (!peer.Offer(row.tail + list + " OK done\r\n")) {
            return;
        }
        try {
            peer.Write("* BYE bye\r\n" + ExpectCommand(peer, "LOGOUT") + " OK done\r\n");
        } catch (const std::runtime_error&) {
            // The client gave up after the whole flood had gone out.
        }
    });
    const ChildResult result =
        RunInChildProcess([] { return std::string(); },
                          [&] {
                              component::ImapStore store(ServerSettings(server), component::Password("p"));
                              std::string outcome = "opened";
                              try {
                                  store.Open();
                              } catch (const component::StoreError& failure) {
                                  outcome = failure.what();
                              }
                              return std::to_string(PeakMemoryKb()) + " " + outcome;
                          });
    server.Finish();
    ASSERT_TRUE(result.ran) << result.skipReason;
    const std::size_t space = result.output.find(' ');
    ASSERT_NE(space, std::string::npos) << result.output;
    const std::uint64_t peakKb = std::stoull(result.output.substr(0, space));
    EXPECT_GT(peakKb, 0u);
    EXPECT_LT(peakKb, 200u * 1024) << result.output;
    const std::string failure = row.failure;
    EXPECT_EQ(result.output.substr(space + 1),
              failure.empty() ? "opened"
                              : "The mail server 127.0.0.1:" + std::to_string(server.Port()) + " " + failure);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, StoreMemoryBounds,
    testing::Values(FloodCase{"untagged responses the command does not use", "", "* 1 EXISTS\r\n", 2'000'000, "", ""},
                    FloodCase{"more responses than the command keeps", "", "* LIST () \"/\" x\r\n", 1'000'000, "",
                              "sent more than 100000 LIST responses to one command; the connection to it is given up"},
                    FloodCase{"a line of 100 MiB", "* LIST () \"/\" ", "aaaaaaaaaaaaaaaa", std::size_t{100} << 16,
                              "\r\n", "sent a line of more than 1048576 bytes; the connection to it is given up"},
                    FloodCase{"a literal of 256 MiB", "* LIST () \"/\" {268435456}\r\n", "aaaaaaaaaaaaaaaa",
                              std::size_t{1} << 24, "\r\n",
                              "sent a literal of 268435456 bytes where at most 1048576 were expected; the connection "
                              "to it is given up"}),
    [](const testing::TestParamInfo<FloodCase>& info) { return TestName(info.param.why); });
// Messages with line ends of every kind, as they are sent: APPEND sends a bare LF as CRLF.
const std::vector<std::string> kLineEndMessages = {
    "Subject: bare CR\rA: b\r\rbody\rline\r",
    "Subject: mixed\r\nA: b\r\n\rbody\rline\r\nend\r\n",
    "Subject: a CR at the very end\r\n\r\nend\r",
    "Subject: a CR before the CRLF that ends the header section\r\r\nbody\r\n",
    "Subject: CRLF\r\n\r\nbody\r\n",
};

// The message with every line end CRLF, and with every line end LF.
std::vector<std::string> OtherLineEnds(const std::string& message)
{
    std::string crlf;
    std::string lf;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\r' || message[i] == '\n') {
            crlf += "\r\n";
            lf += '\n';
            i += message.compare(i, 2, "\r\n") == 0 ? 1 : 0;
        } else {
            crlf += message[i];
            lf += message[i];
        }
    }
    return {crlf, lf};
}

struct LineEndServerCase {
    const char* why;
    const char* capabilities;
    BareCr bareCr;
};

void PrintTo(const LineEndServerCase& row, std::ostream* out) { *out << row.why; }

class StoreLineEnds : public testing::TestWithParam<LineEndServerCase> {};

// A second run finds every message of the first, whatever the server made of its bare CRs, and
// finds the same messages in other line ends too: nothing is appended again.
TEST_P(StoreLineEnds, ASecondRunFindsMessagesWhoseLineEndsTheServerChanged)
{
    const LineEndServerCase& row = GetParam();
    InboxServer server{row.capabilities, true, false, {}, row.bareCr};
    const InboxLog first = ImportToInbox(server, kLineEndMessages, 2);
    for (std::size_t i = 0; i < kLineEndMessages.size(); ++i) {
        EXPECT_EQ(first.messages.at(i), Stored(kLineEndMessages[i], row.bareCr));
    }

    server.held = first.messages;
    std::vector<std::string> again = kLineEndMessages;
    for (const std::string& message : kLineEndMessages) {
        for (std::string& other : OtherLineEnds(message)) {
            again.push_back(std::move(other));
        }
    }
    const InboxLog second = ImportToInbox(server, again, 2, false, true);
    EXPECT_EQ(second.Count({"APPEND"}), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, StoreLineEnds,
    testing::Values(LineEndServerCase{"a server that stores a bare CR as CRLF", "UIDPLUS", BareCr::StoredAsCrlf},
                    LineEndServerCase{"a server that stores a bare CR as CRLF without APPENDUID", "UNSELECT",
                                      BareCr::StoredAsCrlf},
                    LineEndServerCase{"a server that keeps bare CRs", "UIDPLUS", BareCr::Kept},
                    LineEndServerCase{"a server that drops a bare CR at the very end", "UIDPLUS", BareCr::LastDropped},
                    LineEndServerCase{"a server that drops a bare CR at the very end without APPENDUID", "UNSELECT",
                                      BareCr::LastDropped}),
    [](const testing::TestParamInfo<LineEndServerCase>& info) { return TestName(info.param.why); });

}  // namespace

namespace {

struct SpecialUseCase {
    const char* why;
    const char* folderPrefix;
    const char* listed;     // LIST lines besides INBOX's
    std::u16string parent;  // the folder under the root whose child is made; empty for the root
    std::u16string name;    // the folder made
    const char* created;    // the mailbox the store makes, as sent; empty when it is listed already
    std::u16string folder;  // the name of the folder it gives
    const char* reason;     // empty when the folder keeps its name
};

void PrintTo(const SpecialUseCase& row, std::ostream* out) { *out << row.why; }

class StoreSpecialUse : public testing::TestWithParam<SpecialUseCase> {};

// A folder that would land in a mailbox the server empties (\Junk, \Trash) or fills (\All) by
// itself goes to "Imported <name>" beside it, the same on every run; the mailbox is no child of the
// import's folders.
TEST_P(StoreSpecialUse, AFolderThatWouldLandInAMailboxTheServerEmptiesOrFillsGoesBesideIt)
{
    const SpecialUseCase& row = GetParam();
    ScriptedServer server([&](Peer& peer) {
        peer.Write(Greeting("LITERAL+"));
        peer.Write(LoggedIn(ExpectCommand(peer, "LOGIN \"u\" \"p\""), "LITERAL+"));
        peer.Write("* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n" + std::string(row.listed) +
                   ExpectCommand(peer, "LIST \"\" \"*\"") + " OK done\r\n");
        if (*row.created != '\0') {
            const std::string create = ExpectCommand(peer, std::string("CREATE ") + row.created);
            const std::string subscribe = ExpectCommand(peer, std::string("SUBSCRIBE ") + row.created);
            const std::string select = ExpectCommand(peer, std::string("SELECT ") + row.created);
            peer.Write(create + " OK done\r\n" + subscribe + " OK done\r\n" +
                       "* 0 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 1] ok\r\n" + select +
                       " OK [READ-WRITE] done\r\n");
        }
        peer.Write("* BYE bye\r\n" + ExpectCommand(peer, "LOGOUT") + " OK done\r\n");
    });
    {
        component::StoreSettings settings = ServerSettings(server);
        settings.folderPrefix = row.folderPrefix;
        component::ImapStore store(settings, component::Password("p"));
        store.Open();
        LONG parent = component::ImapStore::kRootId;
        if (!row.parent.empty()) {
            const std::optional<component::CreatedFolder> made = store.CreateFolder(parent, row.parent);
            ASSERT_TRUE(made);
            parent = made->id;
        }
        const std::optional<component::FolderRedirect> redirect = store.RedirectOf(parent, row.name);
        const std::optional<component::CreatedFolder> made = store.CreateFolder(parent, row.name);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->isNew, *row.created != '\0');
        EXPECT_EQ(store.FindFolder(made->id)->name, row.folder);
        if (*row.reason == '\0') {
            EXPECT_FALSE(redirect);
        } else {
            ASSERT_TRUE(redirect);
            EXPECT_EQ(redirect->folder, row.folder);
            EXPECT_EQ(redirect->reason, row.reason);
        }
        for (const LONG child : store.Children(parent)) {
            EXPECT_TRUE(*row.reason == '\0' || store.FindFolder(child)->name != row.name)
                << "the server's own mailbox is listed as a folder";
        }
    }
    server.Finish();
}

INSTANTIATE_TEST_SUITE_P(
    SpecialUse, StoreSpecialUse,
    testing::Values(SpecialUseCase{"junk", "", "* LIST (\\HasNoChildren \\Junk) \"/\" \"Junk\"\r\n", u"", u"Junk",
                                   "\"Imported Junk\"", u"Imported Junk", "the mail server empties Junk by itself"},
                    SpecialUseCase{"trash", "", "* LIST (\\HasNoChildren \\Trash) \"/\" \"Deleted Items\"\r\n", u"",
                                   u"Deleted Items", "\"Imported Deleted Items\"", u"Imported Deleted Items",
                                   "the mail server empties Deleted Items by itself"},
                    SpecialUseCase{"all mail, nested", "",
                                   "* LIST (\\HasChildren \\Noselect) \"/\" \"[Mail]\"\r\n"
                                   "* LIST (\\HasNoChildren \\All) \"/\" \"[Mail]/All Mail\"\r\n",
                                   u"[Mail]", u"All Mail", "\"[Mail]/Imported All Mail\"", u"Imported All Mail",
                                   "the mail server gathers every message in [Mail]/All Mail by itself"},
                    SpecialUseCase{"a second run finds the folder made before", "",
                                   "* LIST (\\HasNoChildren \\Junk) \"/\" \"Junk\"\r\n"
                                   "* LIST (\\HasNoChildren) \"/\" \"Imported Junk\"\r\n",
                                   u"", u"Junk", "", u"Imported Junk", "the mail server empties Junk by itself"},
                    SpecialUseCase{"under the folder-prefix", "Import",
                                   "* LIST (\\HasChildren) \"/\" \"Import\"\r\n"
                                   "* LIST (\\HasNoChildren \\Trash) \"/\" \"Import/Trash\"\r\n",
                                   u"", u"Trash", "\"Import/Imported Trash\"", u"Imported Trash",
                                   "the mail server empties Import/Trash by itself"},
                    SpecialUseCase{"with a folder-prefix, the account's own Trash is no folder of the import", "Import",
                                   "* LIST (\\HasChildren) \"/\" \"Import\"\r\n"
                                   "* LIST (\\HasNoChildren \\Trash) \"/\" \"Trash\"\r\n",
                                   u"", u"Trash", "\"Import/Trash\"", u"Trash", ""},
                    SpecialUseCase{"a mailbox of another special use is a folder like any other", "",
                                   "* LIST (\\HasNoChildren \\Archive) \"/\" \"Archive\"\r\n", u"", u"Archive", "",
                                   u"Archive", ""}),
    [](const testing::TestParamInfo<SpecialUseCase>& info) { return TestName(info.param.why); });

}  // namespace
