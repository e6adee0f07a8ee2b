// The component as a program meets it: loaded by class identifier from the class registry of
// the build tree, and called only through the store interfaces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/errorinfo.h"
#include "platform/objbase.h"
#include "platform/ocidl.h"
#include "platform/typelib.h"
#include "store/oe_interfaces.h"
#include "store/store_commit.h"
#include "store/store_duplicates.h"
#include "store/store_keywords_left_out.h"
#include "store/store_location.h"
#include "store/store_message_refusals.h"
#include "store/store_password.h"
#include "store/string_conversions.h"
#include "tests/component/imap/scripted_server.h"
#include "tests/component/store_files.h"
#include "tests/support/fixture_tree.h"

using namespace store_files;

namespace {

class Bstr {
public:
    explicit Bstr(BSTR text = nullptr) : m_text(text) {}
    explicit Bstr(std::u16string_view text) : m_text(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(m_text); }
    BSTR Get() const { return m_text; }
    BSTR* Out()
    {
        SysFreeString(m_text);
        m_text = nullptr;
        return &m_text;
    }
    std::u16string Text() const { return std::u16string(m_text, SysStringLen(m_text)); }

private:
    BSTR m_text;
};

struct Event {
    DISPID member;
    std::vector<LONG> arguments;  // in the handler's order (first argument first)
    friend bool operator==(const Event&, const Event&) = default;
};

// A sink that records every event and checks that the component balances its references.
class RecordingSink final : public IDispatch {
public:
    explicit RecordingSink(IID eventIid) : m_eventIid(eventIid) {}
    ~RecordingSink() { EXPECT_EQ(m_refs, 0) << "the component keeps references to a sink"; }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == m_eventIid) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG Release() override { return static_cast<ULONG>(--m_refs); }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        EXPECT_EQ(flags, DISPATCH_METHOD);
        EXPECT_EQ(params->cNamedArgs, 0u);
        Event event{member, {}};
        for (UINT i = params->cArgs; i-- > 0;) {
            EXPECT_EQ(params->rgvarg[i].vt, VT_I4);
            event.arguments.push_back(params->rgvarg[i].lVal);
        }
        events.push_back(event);
        return S_OK;
    }

    std::vector<Event> events;

private:
    IID m_eventIid;
    int m_refs = 0;
};

// One connection of a sink to a store object, undone when it goes.
class Connection {
public:
    Connection(IUnknown* object, REFIID eventIid, IDispatch* sink)
    {
        ComPtr<IConnectionPointContainer> container;
        EXPECT_EQ(object->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid()), S_OK);
        EXPECT_EQ(container->FindConnectionPoint(eventIid, m_point.Receive()), S_OK);
        EXPECT_EQ(m_point->Advise(sink, &m_cookie), S_OK);
    }
    ~Connection()
    {
        if (m_point) {
            EXPECT_EQ(m_point->Unadvise(m_cookie), S_OK);
        }
    }
    IConnectionPoint* Point() const { return m_point.Get(); }
    DWORD Cookie() const { return m_cookie; }

private:
    ComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

// The thread's error object after a failed call on object through iid, as the program reads it.
std::pair<std::u16string, GUID> ErrorAfterCall(IUnknown* object, REFIID iid)
{
    ComPtr<ISupportErrorInfo> support;
    EXPECT_EQ(object->QueryInterface(IID_ISupportErrorInfo, support.ReceiveVoid()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(iid), S_OK);
    ComPtr<IErrorInfo> info;
    EXPECT_EQ(GetErrorInfo(0, info.Receive()), S_OK);
    if (!info) {
        return {};
    }
    Bstr description, source;
    GUID guid{};
    info->GetDescription(description.Out());
    info->GetSource(source.Out());
    info->GetGUID(&guid);
    EXPECT_EQ(source.Text(), u"Vellumir.Store");
    return {description.Text(), guid};
}

class ComponentTest : public testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        setenv("VELLUMIR_STORE", Root().c_str(), 1);
        setenv("VELLUMIR_SENT_ITEMS", "Sent Items", 1);
        setenv("XDG_CONFIG_HOME", tree.Path("config").c_str(), 1);
    }
    void TearDown() override
    {
        manager = ComPtr<IOEFolderManager>();
        unsetenv("VELLUMIR_STORE");
        unsetenv("VELLUMIR_SENT_ITEMS");
        unsetenv("XDG_CONFIG_HOME");
        CoUninitialize();
    }

    std::string Root() const { return tree.Path("Maildir"); }
    std::string MailDir(const std::string& folder) const { return Root() + "/folders/" + folder + "/.maildir"; }

    IOEFolderManager* Manager()
    {
        if (!manager) {
            EXPECT_EQ(CoCreateInstance(CLSID_OEFolderManager, nullptr, CLSCTX_ALL, IID_IOEFolderManager,
                                       manager.ReceiveVoid()),
                      S_OK);
        }
        return manager.Get();
    }
    ComPtr<IOEFolder> GetFolder(LONG id)
    {
        ComPtr<IOEFolder> folder;
        EXPECT_EQ(Manager()->GetFolder(id, folder.Receive()), S_OK);
        return folder;
    }
    static std::u16string NameOf(IOEFolder* folder)
    {
        Bstr name;
        EXPECT_EQ(folder->GetName(name.Out()), S_OK);
        return name.Text();
    }
    static LONG Create(IOEFolder* parent, std::u16string_view name)
    {
        Bstr text(name);
        LONG id = -2;
        EXPECT_EQ(parent->CreateFolder(text.Get(), &id), S_OK);
        return id;
    }
    // Names of the children, in the order of one iteration.
    static std::vector<std::u16string> ChildNames(IOEFolder* parent)
    {
        std::vector<std::u16string> names;
        ComPtr<IOEFolder> child;
        for (HRESULT hr = parent->GetFirstChild(child.Receive()); child; hr = parent->GetNextChild(child.Receive())) {
            EXPECT_EQ(hr, S_OK);
            names.push_back(NameOf(child.Get()));
        }
        return names;
    }
    static HRESULT Deliver(IOEFolder* folder, const std::string& bytes)
    {
        Bstr source(MultiByteToBstrLen(bytes.data(), static_cast<UINT>(bytes.size())));
        ComPtr<IOEMessage> message;
        const HRESULT hr = folder->CreateMessage(source.Get(), 0, message.Receive());
        if (SUCCEEDED(hr)) {
            EXPECT_TRUE(message);
        }
        return hr;
    }
    FixtureTree tree;
    ComPtr<IOEFolderManager> manager;
};

TEST_F(ComponentTest, ItsTypeLibraryDescribesBothEventInterfaces)
{
    ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadRegTypeLib(LIBID_Tarnwick, 2, 5, 0, library.Receive()), S_OK);
    const std::pair<IID, std::vector<std::pair<std::u16string, DISPID>>> interfaces[] = {
        {IID_IOEFolderEvents,
         {{u"OnNewMessage", 1}, {u"OnMessageDeleted", 2}, {u"OnDeletion", 3}, {u"OnMessageUnreadChange", 4}}},
        {IID_IOEFolderManagerEvents,
         {{u"OnFolderCreated", 1},
          {u"OnFolderDeleted", 2},
          {u"OnFolderRenamed", 3},
          {u"OnFolderMoved", 4},
          {u"OnFolderUnreadChanged", 5},
          {u"OnNewMessage", 6}}},
    };
    for (const auto& [iid, members] : interfaces) {
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(library->GetTypeInfoOfGuid(iid, info.Receive()), S_OK);
        for (const auto& [name, id] : members) {
            std::u16string text = name;
            LPOLESTR names[] = {text.data()};
            MEMBERID found = 0;
            EXPECT_EQ(info->GetIDsOfNames(names, 1, &found), S_OK);
            EXPECT_EQ(found, id);
        }
    }
}

TEST_F(ComponentTest, TheRootListsTheInboxAndWhatIsCreatedUnderIt)
{
    ComPtr<IOEFolder> root = GetFolder(0);
    ASSERT_TRUE(root);
    EXPECT_EQ(NameOf(root.Get()), u"");
    EXPECT_EQ(ChildNames(root.Get()), std::vector<std::u16string>{u"Inbox"});

    const LONG work = Create(root.Get(), u"Work");
    ASSERT_GT(work, 0);
    ComPtr<IOEFolder> workFolder = GetFolder(work);
    ASSERT_TRUE(workFolder);
    EXPECT_EQ(NameOf(workFolder.Get()), u"Work");
    const LONG nested = Create(workFolder.Get(), u"v1.2");
    EXPECT_EQ(ChildNames(workFolder.Get()), std::vector<std::u16string>{u"v1.2"});
    EXPECT_EQ(ChildNames(root.Get()), (std::vector<std::u16string>{u"Inbox", u"Work"}));
    EXPECT_EQ(Create(workFolder.Get(), u"v1.2"), nested) << "an existing folder keeps its ID";

    ComPtr<IOEFolder> none;
    EXPECT_EQ(Manager()->GetFolder(4711, none.Receive()), S_OK);
    EXPECT_FALSE(none);
    EXPECT_EQ(Manager()->GetFolder(-1, none.Receive()), S_OK);
    EXPECT_FALSE(none);
}

TEST_F(ComponentTest, EachFolderObjectKeepsItsOwnIteration)
{
    ComPtr<IOEFolder> root = GetFolder(0);
    Create(root.Get(), u"A");
    Create(root.Get(), u"B");
    ComPtr<IOEFolder> otherRoot = GetFolder(0);
    ComPtr<IOEFolder> child, otherChild;
    ASSERT_EQ(root->GetFirstChild(child.Receive()), S_OK);
    ASSERT_EQ(root->GetNextChild(child.Receive()), S_OK);
    EXPECT_EQ(NameOf(child.Get()), u"A");
    ASSERT_EQ(otherRoot->GetFirstChild(otherChild.Receive()), S_OK);
    EXPECT_EQ(NameOf(otherChild.Get()), u"Inbox");
    ASSERT_EQ(child->GetFirstChild(otherChild.Receive()), S_OK) << "a child's iteration leaves its parent's alone";
    EXPECT_FALSE(otherChild);
    ASSERT_EQ(root->GetNextChild(child.Receive()), S_OK);
    EXPECT_EQ(NameOf(child.Get()), u"B");
    ASSERT_EQ(root->GetNextChild(child.Receive()), S_OK);
    EXPECT_FALSE(child);
    ASSERT_EQ(root->GetNextChild(child.Receive()), S_OK);
    EXPECT_FALSE(child) << "null again after the last";
}

TEST_F(ComponentTest, NamesThatAreNoFolderNamesGiveMinusOneAndMakeNothing)
{
    ComPtr<IOEFolder> root = GetFolder(0);
    ComPtr<IOEFolder> work = GetFolder(Create(root.Get(), u"Work"));
    const auto before = Snapshot(Root());
    const std::u16string refused[] = {
        u"", u".", u"..", u"../../escape", u"a/b", u".maildir", std::u16string(u"Inbox\0../x", 10)};
    for (const std::u16string& name : refused) {
        EXPECT_EQ(Create(root.Get(), name), -1);
        EXPECT_EQ(Create(work.Get(), name), -1);
    }
    LONG id = -2;
    EXPECT_EQ(work->CreateFolder(nullptr, &id), S_OK);
    EXPECT_EQ(id, -1) << "a null name reads as empty";
    EXPECT_EQ(Create(root.Get(), u"~user"), -1);
    EXPECT_EQ(Snapshot(Root()), before);
}

// A mail server that refuses a CREATE: the folder's CreateFolder gives -1, not a failure, and its
// error information tells the server's text, for the log line of the folder.
TEST_F(ComponentTest, AFolderTheServerRefusesGivesMinusOneWithTheServersText)
{
    scripted::ScriptedServer server([](scripted::Peer& peer) {
        peer.Write(scripted::Greeting("LITERAL+"));
        std::string line = peer.ReadLine();
        peer.Write(scripted::LoggedIn(line.substr(0, line.find(' ')), "LITERAL+"));
        line = peer.ReadLine();
        peer.Write("* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n" + line.substr(0, line.find(' ')) + " OK done\r\n");
        // The CREATE comes with the SUBSCRIBE and the SELECT of the new mailbox.
        std::string answers;
        for (const char* command : {"CREATE \"Foo\"", "SUBSCRIBE \"Foo\"", "SELECT \"Foo\""}) {
            line = peer.ReadLine();
            EXPECT_EQ(line.substr(line.find(' ') + 1), command);
            answers += line.substr(0, line.find(' ')) +
                       (answers.empty() ? " NO [CANNOT] Invalid mailbox name\r\n" : " NO no such mailbox\r\n");
        }
        peer.Write(answers);
        line = peer.ReadLine();
        peer.Write("* BYE bye\r\n" + line.substr(0, line.find(' ')) + " OK done\r\n");
    });
    tree.File("config/vellumir/store.conf", "tls=none\n");
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    setenv("VELLUMIR_STORE", ("imap://u@" + address).c_str(), 1);
    ComPtr<IStorePassword> password;
    ASSERT_EQ(Manager()->QueryInterface(IID_IStorePassword, password.ReceiveVoid()), S_OK);
    ASSERT_EQ(password->SetPassword(reinterpret_cast<const BYTE*>("p"), 1), S_OK);
    {
        ComPtr<IOEFolder> root = GetFolder(0);
        EXPECT_EQ(Create(root.Get(), u"Foo"), -1);
        const auto [description, guid] = ErrorAfterCall(root.Get(), IID_IOEFolder);
        EXPECT_EQ(description, u"the mail server " + Wide(address) + u" refused it: [CANNOT] Invalid mailbox name");
        password = ComPtr<IStorePassword>();
        manager = ComPtr<IOEFolderManager>();
    }
    server.Finish();
}

TEST_F(ComponentTest, InboxInAnotherCaseIsTheInboxItself)
{
    ComPtr<IOEFolder> root = GetFolder(0);
    ComPtr<IOEFolder> inbox;
    ASSERT_EQ(root->GetFirstChild(inbox.Receive()), S_OK);
    const LONG lower = Create(root.Get(), u"inbox");
    ComPtr<IOEFolder> sameInbox = GetFolder(lower);
    EXPECT_EQ(NameOf(sameInbox.Get()), u"Inbox");
    EXPECT_EQ(Deliver(sameInbox.Get(), "Subject: lower\r\n\r\n"), S_OK);
    manager = ComPtr<IOEFolderManager>();
    sameInbox = ComPtr<IOEFolder>();
    inbox = ComPtr<IOEFolder>();
    root = ComPtr<IOEFolder>();
    EXPECT_EQ(NewMessages(MailDir("INBOX")), std::vector<std::string>{"Subject: lower\r\n\r\n"});
    EXPECT_EQ(List(Root() + "/folders"), std::vector<std::string>{"INBOX"});
}

TEST_F(ComponentTest, MessagesAreTheFileBytesNulsIncluded)
{
    std::string everyByte = "Subject: bytes\r\n\r\n";
    for (int byte = 0; byte < 256; ++byte) {
        everyByte += static_cast<char>(byte);
    }
    ComPtr<IOEFolder> root = GetFolder(0);
    ComPtr<IOEFolder> work = GetFolder(Create(root.Get(), u"Work"));
    EXPECT_EQ(Deliver(work.Get(), everyByte), S_OK);
    EXPECT_EQ(Deliver(work.Get(), ""), S_OK);
    const std::string trailingNul = std::string("Subject: nul\n\nbefore") + std::string(1, '\0');
    Bstr source(MultiByteToBstrLen(trailingNul.data(), static_cast<UINT>(trailingNul.size())));
    EXPECT_EQ(work->CreateMessage(source.Get(), 0, nullptr), S_OK) << "the message object may be declined";

    EXPECT_EQ(Deliver(root.Get(), "Subject: to the root\n\n"), S_OK);

    EXPECT_TRUE(List(MailDir("Work") + "/new").empty()) << "messages wait for their batch";
    manager = ComPtr<IOEFolderManager>();
    EXPECT_EQ(NewMessages(MailDir("Work")), (std::vector<std::string>{"", everyByte, trailingNul}))
        << "releasing the folder manager commits every message";
    EXPECT_TRUE(List(MailDir("Work") + "/tmp").empty());
    EXPECT_EQ(NewMessages(MailDir("INBOX")), std::vector<std::string>{"Subject: to the root\n\n"});
}

// Two files that differ only after a NUL byte are two messages, each stored whole; delivered
// again by a later run, each is found. A NUL in a header field leaves the fields around it read.
TEST_F(ComponentTest, MessagesThatDifferOnlyAfterANulAreBothStoredAndEachIsFoundAgain)
{
    using namespace std::string_literals;
    const std::string messages[] = {
        "Date: Tue, 1 Feb 2022 10:00:00 +0000\nX-Mozilla-Status: 0001\nSubject: a\0b\n\nbody\0one\n"s,
        "Date: Tue, 1 Feb 2022 10:00:00 +0000\nX-Mozilla-Status: 0001\nSubject: a\0b\n\nbody\0two\n"s,
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        ComPtr<IOEFolder> inbox = GetFolder(1);
        for (const std::string& message : messages) {
            EXPECT_EQ(Deliver(inbox.Get(), message), S_OK);
        }
        ComPtr<IStoreDuplicates> duplicates;
        ASSERT_EQ(Manager()->QueryInterface(IID_IStoreDuplicates, duplicates.ReceiveVoid()), S_OK);
        LONGLONG count = -1;
        EXPECT_EQ(duplicates->GetDuplicateCount(&count), S_OK);
        EXPECT_EQ(count, run == 0 ? 0 : 2);
        inbox = ComPtr<IOEFolder>();
        duplicates = ComPtr<IStoreDuplicates>();
        manager = ComPtr<IOEFolderManager>();
    }
    const std::vector<std::string> cur = List(MailDir("INBOX") + "/cur");
    ASSERT_EQ(cur.size(), 2u) << "read by their status field";
    std::vector<std::string> stored;
    for (const std::string& name : cur) {
        stored.push_back(FileContents(MailDir("INBOX") + "/cur/" + name));
        EXPECT_EQ(ModificationTime(MailDir("INBOX") + "/cur/" + name), 1643709600) << "dated by Date:";
    }
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{messages[0], messages[1]}));
}

TEST_F(ComponentTest, TextTheCodePageCannotHoldIsRefusedWithAReason)
{
    ComPtr<IOEFolder> inbox = GetFolder(1);
    Bstr source(std::u16string_view(u"Subject: \u4e00\r\n\r\n"));
    EXPECT_EQ(inbox->CreateMessage(source.Get(), 0, nullptr), E_INVALIDARG);
    const auto [description, guid] = ErrorAfterCall(inbox.Get(), IID_IOEFolder);
    EXPECT_EQ(description, u"Cannot store the message: its text holds characters that the ANSI code page lacks");
    EXPECT_EQ(guid, IID_IOEFolder);

    Bstr plain(std::u16string_view(u"Subject: x\r\n\r\n"));
    EXPECT_EQ(inbox->CreateMessage(plain.Get(), 1, nullptr), E_INVALIDARG) << "no flag is defined";
    manager = ComPtr<IOEFolderManager>();
    inbox = ComPtr<IOEFolder>();
    EXPECT_FALSE(Exists(Root())) << "refused messages store nothing, not even the store";
}

// Messages are numbered by the CreateMessage calls, those that fail before the store sees their
// message included, so that a caller counting its calls names the same message. A store on disk
// refuses a message only in CreateMessage: every message handed over is settled at once.
TEST_F(ComponentTest, EveryCreateMessageCallNumbersAMessageAndADiskStoreRefusesNoneLater)
{
    ComPtr<IOEFolder> inbox = GetFolder(1);
    Bstr wide(std::u16string_view(u"Subject: \u4e00\r\n\r\n"));
    Bstr plain(std::u16string_view(u"Subject: x\r\n\r\n"));
    EXPECT_EQ(inbox->CreateMessage(wide.Get(), 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(inbox->CreateMessage(plain.Get(), 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(inbox->CreateMessage(plain.Get(), 0, nullptr), S_OK);

    ComPtr<IStoreMessageRefusals> refusals;
    ASSERT_EQ(Manager()->QueryInterface(IID_IStoreMessageRefusals, refusals.ReceiveVoid()), S_OK);
    LONG message = -1;
    BSTR reason = nullptr;
    EXPECT_EQ(refusals->TakeMessageRefusal(&message, &reason), S_FALSE);
    EXPECT_EQ(message, 0);
    EXPECT_EQ(reason, nullptr);
    LONG settled = 0;
    EXPECT_EQ(refusals->GetSettledMessages(&settled), S_OK);
    EXPECT_EQ(settled, 4) << "three calls, three numbers";
    EXPECT_EQ(refusals->TakeMessageRefusal(nullptr, &reason), E_POINTER);
    EXPECT_EQ(refusals->GetSettledMessages(nullptr), E_POINTER);
}

TEST_F(ComponentTest, EventsReachEverySinkOfTheFolderAndTheManager)
{
    RecordingSink managerSink(IID_IOEFolderManagerEvents);
    RecordingSink folderSink(IID_IOEFolderEvents);
    RecordingSink secondFolderSink(IID_IOEFolderEvents);
    RecordingSink otherFolderSink(IID_IOEFolderEvents);
    {
        ComPtr<IOEFolder> root = GetFolder(0);
        Connection managerConnection(Manager(), IID_IOEFolderManagerEvents, &managerSink);
        const LONG work = Create(root.Get(), u"Work");
        ComPtr<IOEFolder> workFolder = GetFolder(work);
        ComPtr<IOEFolder> sameWork = GetFolder(work);
        ComPtr<IOEFolder> inbox = GetFolder(1);
        Connection folderConnection(workFolder.Get(), IID_IOEFolderEvents, &folderSink);
        Connection secondConnection(sameWork.Get(), IID_IOEFolderEvents, &secondFolderSink);
        Connection otherConnection(inbox.Get(), IID_IOEFolderEvents, &otherFolderSink);

        ASSERT_EQ(Deliver(workFolder.Get(), "one"), S_OK);
        ASSERT_EQ(Deliver(sameWork.Get(), "two"), S_OK);
        Create(root.Get(), u"Work");
        ComPtr<IOEFolder> sent;
        ASSERT_EQ(Manager()->GetSentItemsFolder(sent.Receive()), S_OK);
        ASSERT_EQ(NameOf(sent.Get()), u"Sent Items");
        ASSERT_EQ(Manager()->GetSentItemsFolder(sent.Receive()), S_OK);

        ASSERT_EQ(managerSink.events.size(), 2u) << "messages are announced once stored, not when handed over";
        EXPECT_EQ(managerSink.events[0], (Event{1, {work}}));
        EXPECT_EQ(managerSink.events[1].member, 1) << "Sent Items made on first need";
        EXPECT_TRUE(folderSink.events.empty());

        ComPtr<IStoreCommit> commit;
        ASSERT_EQ(Manager()->QueryInterface(IID_IStoreCommit, commit.ReceiveVoid()), S_OK);
        ASSERT_EQ(commit->Commit(), S_OK);
        ASSERT_EQ(managerSink.events.size(), 4u);
        const LONG first = managerSink.events[2].arguments.at(1);
        EXPECT_EQ(managerSink.events[2], (Event{6, {work, first}}));
        EXPECT_EQ(managerSink.events[3], (Event{6, {work, first + 1}}));
        const std::vector<Event> folderEvents{{1, {first}}, {1, {first + 1}}};
        EXPECT_EQ(folderSink.events, folderEvents);
        EXPECT_EQ(secondFolderSink.events, folderEvents);
        EXPECT_TRUE(otherFolderSink.events.empty());
    }
    EXPECT_EQ(folderSink.events.size(), 2u);
}

// A message that its folder holds already is accepted and counted, but not stored or announced;
// a second folder manager, as a second run has, meets what the first one stored.
TEST_F(ComponentTest, AMessageTheFolderHoldsIsAcceptedCountedAndNotAnnounced)
{
    const auto duplicatesOf = [](IOEFolderManager* manager) {
        ComPtr<IStoreDuplicates> duplicates;
        EXPECT_EQ(manager->QueryInterface(IID_IStoreDuplicates, duplicates.ReceiveVoid()), S_OK);
        LONGLONG count = -1;
        EXPECT_EQ(duplicates->GetDuplicateCount(&count), S_OK);
        return count;
    };
    const std::string message = "X-Mozilla-Status: 0001\nSubject: once\n\nx\n";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        RecordingSink sink(IID_IOEFolderManagerEvents);
        {
            Connection connection(Manager(), IID_IOEFolderManagerEvents, &sink);
            ComPtr<IOEFolder> inbox = GetFolder(1);
            EXPECT_EQ(Deliver(inbox.Get(), message), S_OK);
            EXPECT_EQ(Deliver(inbox.Get(), "X-Mozilla-Status: 0005\nSubject: once\n\nx\n"), S_OK);
            ComPtr<IStoreCommit> commit;
            ASSERT_EQ(Manager()->QueryInterface(IID_IStoreCommit, commit.ReceiveVoid()), S_OK);
            ASSERT_EQ(commit->Commit(), S_OK);
            EXPECT_EQ(sink.events.size(), run == 0 ? 1u : 0u);
            EXPECT_EQ(duplicatesOf(Manager()), run == 0 ? 1 : 2);
        }
        manager = ComPtr<IOEFolderManager>();
    }
    EXPECT_EQ(store_files::NewMessages(MailDir("INBOX")).size() + store_files::List(MailDir("INBOX") + "/cur").size(),
              1u);
}

// The folders whose messages were stored without some of their keywords are told one at a time,
// in the order of their IDs, each named from the root; a store not used yet tells of none.
TEST_F(ComponentTest, TellsPerFolderHowManyKeywordsItsMessagesWereStoredWithout)
{
    ComPtr<IStoreKeywordsLeftOut> leftOut;
    ASSERT_EQ(Manager()->QueryInterface(IID_IStoreKeywordsLeftOut, leftOut.ReceiveVoid()), S_OK);
    using Told = std::vector<std::pair<std::u16string, LONGLONG>>;
    const auto tellAll = [&] {
        Told told;
        for (LONG after = -1;;) {
            LONG id = -2;
            Bstr folder;
            LONGLONG count = -2;
            const HRESULT hr = leftOut->GetKeywordsLeftOut(after, &id, folder.Out(), &count);
            if (hr != S_OK) {
                EXPECT_EQ(hr, S_FALSE);
                EXPECT_EQ(std::make_pair(id, count), std::make_pair(LONG{-1}, LONGLONG{0})) << "after the last";
                return told;
            }
            EXPECT_GT(id, after);
            told.emplace_back(folder.Text(), count);
            after = id;
        }
    };
    EXPECT_EQ(tellAll(), Told{}) << "a store not used yet";
    Bstr folder;
    LONGLONG count = 0;
    EXPECT_EQ(leftOut->GetKeywordsLeftOut(-1, nullptr, folder.Out(), &count), E_POINTER);

    ComPtr<IOEFolder> root = GetFolder(0);
    ComPtr<IOEFolder> archives = GetFolder(Create(root.Get(), u"Archives"));
    ComPtr<IOEFolder> year = GetFolder(Create(archives.Get(), u"2023"));
    // Tags that are no IMAP keyword are left out in every folder.
    EXPECT_EQ(Deliver(year.Get(), "X-Mozilla-Keys: ok (x) \\Seen\n\nx\n"), S_OK);
    EXPECT_EQ(Deliver(root.Get(), "X-Mozilla-Keys: [odd]\n\ny\n"), S_OK);
    EXPECT_EQ(Deliver(archives.Get(), "X-Mozilla-Keys: fine\n\nz\n"), S_OK);
    EXPECT_EQ(tellAll(), (Told{{u"Inbox", 1}, {u"Archives/2023", 2}}));
}

TEST_F(ComponentTest, AnUnadvisedSinkHearsNothingMore)
{
    RecordingSink sink(IID_IOEFolderManagerEvents);
    ComPtr<IOEFolder> root = GetFolder(0);
    {
        Connection connection(Manager(), IID_IOEFolderManagerEvents, &sink);
        Create(root.Get(), u"A");
        EXPECT_EQ(connection.Point()->Unadvise(connection.Cookie() + 100), CONNECT_E_NOCONNECTION);
    }
    Create(root.Get(), u"B");
    EXPECT_EQ(sink.events.size(), 1u);

    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(root->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid()), S_OK);
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_IOEFolderManagerEvents, point.Receive()), CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(point);
}

TEST_F(ComponentTest, AStoreInAnotherLayoutIsRefusedAtTheFirstCallWithTheSettingToChange)
{
    tree.Dir("Maildir/cur");
    tree.Dir("Maildir/.Sent/cur");
    const auto before = Snapshot(tree.Root());
    ComPtr<IOEFolder> root;
    const HRESULT hr = Manager()->GetFolder(0, root.Receive());
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_FALSE(root);
    const auto [description, guid] = ErrorAfterCall(Manager(), IID_IOEFolderManager);
    EXPECT_NE(description.find(Wide(Root())), std::u16string::npos);
    EXPECT_NE(description.find(u"(or VELLUMIR_STORE)"), std::u16string::npos);
    EXPECT_EQ(guid, IID_IOEFolderManager);
    EXPECT_EQ(Snapshot(tree.Root()), before);
}

// The settings are checked when the store opens, at the first call, so a run fails before it
// has imported anything; the text names the setting whole, a NUL byte in it included.
TEST_F(ComponentTest, ABadSentItemsNameFailsTheFirstCallAndWritesNothing)
{
    const std::string settingsFile = tree.Path("config/vellumir/store.conf");
    const std::u16string change =
        u" cannot be a folder name. Change sent-items= in " + Wide(settingsFile) + u" (or VELLUMIR_SENT_ITEMS).";
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"environment", u"The Sent Items folder name \"Sent/Items\"" + change},
        {u"settings file", u"The Sent Items folder name \"Sent\\0Items\"" + change},
    };
    for (const auto& [origin, expected] : cases) {
        if (origin == u"environment") {
            setenv("VELLUMIR_SENT_ITEMS", "Sent/Items", 1);
        } else {
            unsetenv("VELLUMIR_SENT_ITEMS");
            tree.File("config/vellumir/store.conf", std::string_view("sent-items=Sent\0Items\n", 22));
        }
        manager = ComPtr<IOEFolderManager>();
        ComPtr<IOEFolder> root;
        EXPECT_EQ(Manager()->GetFolder(0, root.Receive()), E_INVALIDARG) << Narrow(origin);
        EXPECT_FALSE(root);
        EXPECT_EQ(ErrorAfterCall(Manager(), IID_IOEFolderManager).first, expected);
        EXPECT_FALSE(Exists(Root())) << Narrow(origin);
    }
}

// Settings that cannot be read do not keep the folder manager from being made: each call that
// needs them fails with why, the store's name as well as the store's opening, and the next call
// reads them again.
TEST_F(ComponentTest, UnreadableSettingsFailEachCallThatNeedsThemUntilTheyAreMended)
{
    const std::string settingsFile = tree.File("config/vellumir/store.conf", "colour=blue\n");
    const std::u16string expected =
        u"Unknown setting \"colour=blue\" in " + Wide(settingsFile) +
        u", line 1 (the settings are store=, sent-items=, duplicates=, tls=, tls-ca-file=, password-file=, "
        u"password-command=, auth= and folder-prefix=)";
    ComPtr<IStoreLocation> location;
    ASSERT_EQ(Manager()->QueryInterface(IID_IStoreLocation, location.ReceiveVoid()), S_OK)
        << "the store's name is offered, to tell why it cannot be given";
    Bstr directory;
    EXPECT_EQ(location->GetLocalDirectory(directory.Out()), E_INVALIDARG);
    EXPECT_EQ(ErrorAfterCall(location.Get(), IID_IStoreLocation), std::make_pair(expected, IID_IStoreLocation));
    ComPtr<IOEFolder> root;
    EXPECT_EQ(Manager()->GetFolder(0, root.Receive()), E_INVALIDARG);
    EXPECT_EQ(ErrorAfterCall(Manager(), IID_IOEFolderManager), std::make_pair(expected, IID_IOEFolderManager));

    tree.File("config/vellumir/store.conf", "# mended\n");
    EXPECT_EQ(location->GetLocalDirectory(directory.Out()), S_OK);
    EXPECT_EQ(directory.Text(), Wide(Root()));
    EXPECT_EQ(Manager()->GetFolder(0, root.Receive()), S_OK);
    EXPECT_TRUE(root);
}

// The component with its store on a small file system of its own, which a test can make
// read-only. Skipped where the machine refuses the mount.
class ComponentDiskTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!disk.Mounted()) {
            GTEST_SKIP() << disk.Reason();
        }
        CoInitialize(nullptr);
        setenv("VELLUMIR_STORE", disk.Path().c_str(), 1);
        ASSERT_EQ(
            CoCreateInstance(CLSID_OEFolderManager, nullptr, CLSCTX_ALL, IID_IOEFolderManager, manager.ReceiveVoid()),
            S_OK);
    }
    void TearDown() override
    {
        if (disk.Mounted()) {
            manager = ComPtr<IOEFolderManager>();
            unsetenv("VELLUMIR_STORE");
            CoUninitialize();
        }
    }

    SmallFileSystem disk{"size=1m"};
    ComPtr<IOEFolderManager> manager;
};

TEST_F(ComponentDiskTest, ARefusingDiskFailsCreateFolderAndCreateMessageWithTheReason)
{
    ComPtr<IOEFolder> root;
    ASSERT_EQ(manager->GetFolder(0, root.Receive()), S_OK);
    Bstr inbox(std::u16string_view(u"Inbox"));
    LONG inboxId = -1;
    ASSERT_EQ(root->CreateFolder(inbox.Get(), &inboxId), S_OK) << "the first folder makes the store";
    ASSERT_TRUE(disk.MakeReadOnly());

    Bstr name(std::u16string_view(u"Work"));
    LONG id = 0;
    EXPECT_EQ(root->CreateFolder(name.Get(), &id), HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT));
    EXPECT_EQ(id, -1);
    EXPECT_EQ(ErrorAfterCall(root.Get(), IID_IOEFolder).first,
              Wide("Cannot create folder " + disk.Path() + "/folders/Work: Read-only file system"));

    // A message is written behind the call that hands it over: the commit that ends the
    // import waits for it and reports the failure.
    Bstr source(MultiByteToBstr("Subject: x\r\n\r\n"));
    EXPECT_EQ(root->CreateMessage(source.Get(), 0, nullptr), S_OK);
    ComPtr<IStoreCommit> commit;
    ASSERT_EQ(manager->QueryInterface(IID_IStoreCommit, commit.ReceiveVoid()), S_OK);
    EXPECT_EQ(commit->Commit(), HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT));
    const auto [text, guid] = ErrorAfterCall(manager.Get(), IID_IStoreCommit);
    EXPECT_EQ(guid, IID_IStoreCommit);
    EXPECT_EQ(text.rfind(Wide("Cannot create message " + disk.Path() + "/folders/INBOX/.maildir/tmp/"), 0), 0u)
        << Narrow(text);
    EXPECT_TRUE(text.ends_with(u": Read-only file system")) << Narrow(text);
}

TEST_F(ComponentDiskTest, OnlyTheMessagesThatReachTheStoreAreAnnounced)
{
    const std::string inbox = disk.Path() + "/folders/INBOX/.maildir";
    ComPtr<IStoreCommit> commit;
    ASSERT_EQ(manager->QueryInterface(IID_IStoreCommit, commit.ReceiveVoid()), S_OK);
    ComPtr<IOEFolder> root;
    ASSERT_EQ(manager->GetFolder(0, root.Receive()), S_OK);
    RecordingSink sink(IID_IOEFolderManagerEvents);
    {
        Connection connection(manager.Get(), IID_IOEFolderManagerEvents, &sink);
        // Eight messages of 200 KiB do not fit on the small file system: the later ones are
        // taken while the earlier are written, and only the commit can tell which were stored.
        Bstr small(MultiByteToBstr("Subject: small\r\n\r\n"));
        ASSERT_EQ(root->CreateMessage(small.Get(), 0, nullptr), S_OK);
        Bstr big(MultiByteToBstr(std::string(200 * 1024, 'x').c_str()));
        int taken = 1;
        for (int i = 0; i < 8 && SUCCEEDED(root->CreateMessage(big.Get(), 0, nullptr)); ++i) {
            ++taken;
        }
        commit->Commit();  // fails too, unless a CreateMessage above has already told of the loss
        const std::size_t stored = NewMessages(inbox).size();
        ASSERT_LT(stored, static_cast<std::size_t>(taken)) << "some message was taken and then lost";
        std::size_t announced = 0;
        for (const Event& event : sink.events) {
            EXPECT_EQ(event.member, 6);
            ++announced;
        }
        EXPECT_EQ(announced, stored);
    }
}

TEST_F(ComponentDiskTest, CommitDeliversWhatWaitsAndReportsWhatItCouldNotStore)
{
    const std::string inbox = disk.Path() + "/folders/INBOX/.maildir";
    ComPtr<IStoreCommit> commit;
    ASSERT_EQ(manager->QueryInterface(IID_IStoreCommit, commit.ReceiveVoid()), S_OK);
    EXPECT_EQ(commit->Commit(), S_OK) << "nothing opened, nothing to commit";
    ComPtr<IOEFolder> root;
    ASSERT_EQ(manager->GetFolder(0, root.Receive()), S_OK);

    RecordingSink sink(IID_IOEFolderManagerEvents);
    Connection connection(manager.Get(), IID_IOEFolderManagerEvents, &sink);
    Bstr first(MultiByteToBstr("Subject: first\r\n\r\n"));
    ASSERT_EQ(root->CreateMessage(first.Get(), 0, nullptr), S_OK);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(commit->Commit(), S_OK);
    EXPECT_EQ(NewMessages(inbox), std::vector<std::string>{"Subject: first\r\n\r\n"})
        << "a commit makes what waits visible before the manager goes";
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].member, 6);
    EXPECT_EQ(sink.events[0].arguments.at(0), 1) << "stored in the Inbox";
    sink.events.clear();

    // A message that cannot be moved into new/ at the commit is reported there.
    Bstr laterName(std::u16string_view(u"Later"));
    LONG laterId = -1;
    ASSERT_EQ(root->CreateFolder(laterName.Get(), &laterId), S_OK);
    ComPtr<IOEFolder> later;
    ASSERT_EQ(manager->GetFolder(laterId, later.Receive()), S_OK);
    Bstr second(MultiByteToBstr("Subject: second\r\n\r\n"));
    ASSERT_EQ(later->CreateMessage(second.Get(), 0, nullptr), S_OK);
    const std::string laterMail = disk.Path() + "/folders/Later/.maildir";
    ASSERT_EQ(rmdir((laterMail + "/new").c_str()), 0);
    EXPECT_EQ(commit->Commit(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    const auto [text, guid] = ErrorAfterCall(manager.Get(), IID_IStoreCommit);
    EXPECT_EQ(text.rfind(Wide("Cannot deliver message " + laterMail + "/new/"), 0), 0u) << Narrow(text);
    EXPECT_TRUE(text.ends_with(u": No such file or directory (1 message of this batch not stored)")) << Narrow(text);
    EXPECT_TRUE(List(laterMail + "/tmp").empty()) << "what was not stored is not left behind";
    EXPECT_EQ(NewMessages(inbox), std::vector<std::string>{"Subject: first\r\n\r\n"});
    EXPECT_EQ(sink.events, std::vector<Event>{(Event{1, {laterId}})}) << "only the folder, no message, is new";
}

}  // namespace
