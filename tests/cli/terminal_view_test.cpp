// The terminal view against the scripted store: how a run's end becomes an outcome (a
// termination signal's included), and that the view's own connection to the store's events
// never keeps a store object alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "engine/message_counter.h"
#include "cli/terminal_view.h"
#include "platform/termination_signals.h"
#include "tests/support/fake_store.h"
#include "tests/support/fixture_tree.h"

namespace {

constexpr HRESULT kCodeWithoutText = MakeHResult(0x8004ABCDu);

struct Ended {
    RunOutcome outcome;
    bool holderEmpty = false;
    std::vector<std::string> unbalanced;  // store references still held when Run() returned
};

// Runs and looks at the store while the view still exists: the store must be let go by the end
// of Run() itself, since its last release is where it makes the run durable.
Ended RunOver(const FixtureTree& tree, const fake::FakeStore& store)
{
    TerminalView view(tree.WideRoot(), u"Sent", TerminalSettings{});
    Ended ended;
    ended.outcome = view.Run();
    ended.holderEmpty = g_folderManager.IsEmpty();
    ended.unbalanced = store.Unbalanced();
    return ended;
}

class TerminalViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tree.File("Inbox/1.eml", "Subject: one\n\nbody\n");
        m_tree.File("Inbox/2.eml", "Subject: two\n\nbody\n");
        m_tree.File("Drafts/3.eml", "Subject: three\n\nbody\n");
    }

    FixtureTree m_tree;
    fake::FakeStore m_store;
};

TEST_F(TerminalViewTest, AFinishedRunExitsZeroAndLetsTheStoreGo)
{
    const Ended ended = RunOver(m_tree, m_store);
    EXPECT_EQ(ended.outcome.kind, RunOutcome::Kind::Finished);
    EXPECT_EQ(ended.outcome.figures.directories, 3);
    EXPECT_EQ(ended.outcome.figures.directoriesWithErrors, 0);
    EXPECT_EQ(ExitStatus(ended.outcome), 0);
    EXPECT_TRUE(ended.holderEmpty);
    EXPECT_EQ(ended.unbalanced, std::vector<std::string>());
}

TEST_F(TerminalViewTest, AFolderTheStoreRefusesMakesItsParentAnErrorAndExitsOne)
{
    m_store.RefuseCreateFolder(u"Drafts");
    const Ended ended = RunOver(m_tree, m_store);
    EXPECT_EQ(ended.outcome.kind, RunOutcome::Kind::Finished);
    EXPECT_EQ(ended.outcome.figures.directories, 2);  // Drafts gets no row
    EXPECT_EQ(ended.outcome.figures.directoriesWithErrors, 1);
    EXPECT_EQ(ExitStatus(ended.outcome), 1);
    EXPECT_EQ(ended.unbalanced, std::vector<std::string>());
}

TEST_F(TerminalViewTest, ATerminationSignalStopsTheRunWhichCommitsAndExits128PlusTheSignal)
{
    struct Case {
        int signal;
        int status;
        const char* cause;
    };
    const Case cases[] = {{SIGINT, 130, "Ctrl-C"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};
    m_store.OfferCommit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        m_store.ClearCalls();
        const TerminationSignals signals("test");
        raise(c.signal);  // before the run: its first drain turns it into Stop
        const Ended ended = RunOver(m_tree, m_store);
        EXPECT_EQ(ended.outcome.kind, RunOutcome::Kind::Stopped);
        EXPECT_EQ(ended.outcome.signal, c.signal);
        EXPECT_EQ(ExitStatus(ended.outcome), c.status);
        EXPECT_EQ(StopCause(ended.outcome.signal), c.cause);
        EXPECT_EQ(m_store.MessageCount(), 0u);
        ASSERT_FALSE(m_store.Calls().empty());
        EXPECT_EQ(m_store.Calls().back(), "Commit()") << "a stopped run still commits";
        EXPECT_TRUE(ended.holderEmpty);
        EXPECT_EQ(ended.unbalanced, std::vector<std::string>());
    }
}

TEST_F(TerminalViewTest, AFailedRunExitsTwoEvenAfterASignal)
{
    m_store.Fail({"CreateInstance", E_FAIL, 0, std::nullopt});
    const TerminationSignals signals("test");
    raise(SIGTERM);
    const Ended ended = RunOver(m_tree, m_store);
    EXPECT_EQ(ended.outcome.kind, RunOutcome::Kind::Failed);
    EXPECT_EQ(ExitStatus(ended.outcome), 2) << "the failure is what the caller must learn";
}

TEST(TerminalViewFailureTest, AStoreFailureEndsTheRunWithTheTextTheWindowWouldShow)
{
    struct Case {
        const char* name;
        fake::Failure failure;
        bool errorInfo;
        std::string expected;  // UTF-8
    };
    const Case cases[] = {
        {"the component's description",
         {"CreateMessage", E_FAIL, 2, u"Cannot write message: disk full"},
         true,
         "Cannot write message: disk full"},
        {"a description in any script, in UTF-8 without its line break",
         {"CreateMessage", E_FAIL, 2, u"Cannot open /St\u00F6re-\u041F\u0440\u0438\u043C\u0435\u0440\r\n"},
         true,
         "Cannot open /St\xC3\xB6re-\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80"},
        {"the system's text, without its line break",
         {"CreateFolder", E_OUTOFMEMORY, 0, std::nullopt},
         false,
         "There is not enough memory for this operation."},
        {"no text anywhere: the code in hexadecimal",
         {"CreateInstance", kCodeWithoutText, 0, std::nullopt},
         false,
         "0x8004ABCD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureTree tree;
        tree.File("Inbox/1.eml", "Subject: one\n\nbody\n");
        tree.File("Inbox/2.eml", "Subject: two\n\nbody\n");
        fake::FakeStore store;
        store.SupportErrorInfo(c.errorInfo);
        store.Fail(c.failure);
        const Ended ended = RunOver(tree, store);
        const RunOutcome& outcome = ended.outcome;
        EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
        EXPECT_EQ(ExitStatus(outcome), 2);
        EXPECT_EQ(outcome.failure, c.expected);
        EXPECT_TRUE(ended.holderEmpty);
        EXPECT_EQ(ended.unbalanced, std::vector<std::string>());
    }
}

TEST(TerminalViewFailureTest, WhatTheStoreTookBeforeAFailureIsCommittedAndItsLossTold)
{
    struct Case {
        const char* name;
        bool commitFails;
        std::string commitFailure;
    };
    const Case cases[] = {
        {"the commit stores the rest", false, ""},
        {"the commit fails too: its text comes with the outcome", true, "Cannot flush 1 message to disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureTree tree;
        tree.File("Inbox/1.eml", "Subject: one\n\nbody\n");
        tree.File("Inbox/2.eml", "Subject: two\n\nbody\n");
        fake::FakeStore store;
        store.OfferCommit();
        store.Fail({"CreateMessage", E_FAIL, 2, u"Cannot write message: disk full"});
        if (c.commitFails) {
            store.Fail({"Commit", E_FAIL, 0, u"Cannot flush 1 message to disk\r\n"});
        }
        store.ClearCalls();
        const Ended ended = RunOver(tree, store);
        EXPECT_EQ(ended.outcome.kind, RunOutcome::Kind::Failed);
        EXPECT_EQ(ended.outcome.failure, "Cannot write message: disk full");
        EXPECT_EQ(ended.outcome.commitFailure, c.commitFailure);
        EXPECT_EQ(std::count(store.Calls().begin(), store.Calls().end(), "Commit()"), 1)
            << "committed before the release";
        EXPECT_TRUE(ended.holderEmpty);
        EXPECT_EQ(ended.unbalanced, std::vector<std::string>());
    }
}

TEST(MessageCounterTest, CountsOnlyNewMessagesAndDisconnectsCleanly)
{
    fake::FakeStore store;
    IOEFolderManager* manager = store.NewManager();
    StoreMessageCounter counter;
    {
        EventConnection connection;
        ASSERT_TRUE(connection.Connect(manager, IID_IOEFolderManagerEvents, &counter));
        EXPECT_EQ(store.Connections(manager).advised, 1u);
        store.FireEvent(manager, 6, {3, 100});  // OnNewMessage(folder, message)
        store.FireEvent(manager, 1, {3});       // OnFolderCreated
        store.FireEvent(manager, 6, {3, 101});
        store.FireEvent(manager, 2, {3});  // OnFolderDeleted
        EXPECT_EQ(counter.Count(), 2);
    }
    EXPECT_EQ(store.Connections(manager).advised, 0u);
    EXPECT_EQ(counter.References(), 0u);
    EXPECT_EQ(store.Unbalanced(), std::vector<std::string>());
}

TEST(MessageCounterTest, ASourceWithoutEventsGivesNoConnection)
{
    fake::FakeStore store;
    store.Fail({"FindConnectionPoint", CONNECT_E_NOCONNECTION, 0, std::nullopt});
    IOEFolderManager* manager = store.NewManager();
    StoreMessageCounter counter;
    EventConnection connection;
    EXPECT_FALSE(connection.Connect(manager, IID_IOEFolderManagerEvents, &counter));
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(counter.References(), 0u);
    EXPECT_EQ(store.Unbalanced(), std::vector<std::string>());
}

}  // namespace
