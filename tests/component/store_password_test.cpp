// A store on a mail server without a password file asks for the password through IStorePassword,
// and logs in with the one handed over; a password file makes it ask for none, and a store in a
// directory offers no such interface. Its password command ends at the stop handed over and writes
// its standard error where it is told.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/com_ptr.h"
#include "platform/errorinfo.h"
#include "platform/objbase.h"
#include "platform/oleauto.h"
#include "store/oe_interfaces.h"
#include "store/store_command_errors.h"
#include "store/store_password.h"
#include "store/store_stop.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/scoped_variable.h"

namespace {

// Typed into addresses and handed over as a password; the tests check that no error text contains
// it.
constexpr char kSecret[] = "s3cret-Typed";

// A port of this machine on which nothing listens: a login there fails at once, after the
// password was found.
int ClosedPort()
{
    // Binding to port 0 lets the system pick a free loopback port. The socket never listens and is
    // closed, so the port is returned unused; the function returns 0 when bind or getsockname
    // fails, which the caller asserts against.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// The description of the thread's error object, in UTF-8.
std::string ErrorText()
{
    ComPtr<IErrorInfo> info;
    // Reads the error object the last failing call left for this thread; with none, it returns a
    // fixed text so that expectations print something readable.
    if (GetErrorInfo(0, info.Receive()) != S_OK || !info) {
        return "(no error information)";
    }
    BSTR description = nullptr;
    info->GetDescription(&description);
    const std::string text = Narrow(std::u16string(description, SysStringLen(description)));
    SysFreeString(description);
    return text;
}

// The length travels separately, so embedded NUL bytes in text are handed over too.
const BYTE* Bytes(const std::string& text) { return reinterpret_cast<const BYTE*>(text.data()); }

class StorePasswordTest : public testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }

    // A fresh manager per call, so no password or descriptor handed to an earlier one carries
    // over.
    static ComPtr<IOEFolderManager> NewManager()
    {
        ComPtr<IOEFolderManager> manager;
        // EXPECT, not ASSERT, because gtest's fatal assertions only compile in functions returning
        // void.
        EXPECT_EQ(
            CoCreateInstance(CLSID_OEFolderManager, nullptr, CLSCTX_ALL, IID_IOEFolderManager, manager.ReceiveVoid()),
            S_OK);
        return manager;
    }

    static ComPtr<IStorePassword> PasswordOf(const ComPtr<IOEFolderManager>& manager)
    {
        ComPtr<IStorePassword> password;
        EXPECT_EQ(manager->QueryInterface(IID_IStorePassword, password.ReceiveVoid()), S_OK);
        return password;
    }

    // The text of the failure of the store's first use, which opens it.
    static std::string OpeningFailure(const ComPtr<IOEFolderManager>& manager)
    {
        ComPtr<IOEFolder> root;
        // The call is expected to fail, so its error text is what the caller inspects.
        const HRESULT hr = manager->GetFolder(0, root.Receive());
        EXPECT_TRUE(FAILED(hr)) << "the store opened without a server";
        return ErrorText();
    }

    void WriteSettings(const std::string& text) { tree.File("config/vellumir/store.conf", text); }

    FixtureTree tree;
    ScopedVariable home{"HOME", tree.Path("home")};
    ScopedVariable config{"XDG_CONFIG_HOME", tree.Path("config")};
    ScopedVariable store{"VELLUMIR_STORE", std::nullopt};
    ScopedVariable passwordFile{"VELLUMIR_PASSWORD_FILE", std::nullopt};
    ScopedVariable passwordCommand{"VELLUMIR_PASSWORD_COMMAND", std::nullopt};
};

TEST_F(StorePasswordTest, OnlyAServerStoreWithoutPasswordFileOrCommandAsksForAPassword)
{
    // Each case sets the store address, the password-file variable and the settings file. It then
    // checks whether IStorePassword is offered and how GetPasswordAccount answers: S_OK with the
    // account, or S_FALSE when a file or command will give the password.
    struct Case {
        const char* reason;
        std::string store;                       // VELLUMIR_STORE
        std::optional<std::string> fileSetting;  // VELLUMIR_PASSWORD_FILE
        std::string settingsFile;                // store.conf
        HRESULT query;                           // of IStorePassword
        HRESULT answer;                          // of GetPasswordAccount
        std::u16string account;
    };
    // Never created by this test; naming it is enough for S_FALSE.
    const std::string passwordPath = tree.Path("password");
    const Case cases[] = {
        {"a server without password file", "imaps://user@127.0.0.1:1", std::nullopt, "", S_OK, S_OK,
         u"user@127.0.0.1:1"},
        {"the account as typed, escapes and all", "imap://user%40example.org@localhost", std::nullopt, "", S_OK, S_OK,
         u"user%40example.org@localhost"},
        {"a password file in the environment", "imaps://user@127.0.0.1:1", passwordPath, "", S_OK, S_FALSE, u""},
        {"a password file in the settings", "imaps://user@127.0.0.1:1", std::nullopt,
         "password-file=" + passwordPath + "\n", S_OK, S_FALSE, u""},
        {"a password command, which is asked instead", "imaps://user@127.0.0.1:1", std::nullopt,
         "password-command=cat " + passwordPath + "\n", S_OK, S_FALSE, u""},
        {"a directory", tree.Path("Maildir"), std::nullopt, "", E_NOINTERFACE, S_OK, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const ScopedVariable storeSetting("VELLUMIR_STORE", c.store);
        const ScopedVariable fileSetting("VELLUMIR_PASSWORD_FILE", c.fileSetting);
        // Written in every case, even when empty, so the settings of one case do not reach the
        // next.
        WriteSettings(c.settingsFile);
        const ComPtr<IOEFolderManager> manager = NewManager();
        // Set to a non-null sentinel, so a refused query must visibly write nullptr.
        IStorePassword* password = reinterpret_cast<IStorePassword*>(1);
        ASSERT_EQ(manager->QueryInterface(IID_IStorePassword, reinterpret_cast<void**>(&password)), c.query);
        if (c.query != S_OK) {
            EXPECT_EQ(password, nullptr);
            continue;
        }
        const ComPtr<IStorePassword> owned = ComPtr<IStorePassword>::Adopt(password);
        // Sentinel again: on S_FALSE the account must come back as nullptr, not be left unchanged.
        BSTR account = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(owned->GetPasswordAccount(&account), c.answer) << ErrorText();
        if (c.answer == S_OK) {
            EXPECT_EQ(std::u16string(account, SysStringLen(account)), c.account);
        } else {
            EXPECT_EQ(account, nullptr);
        }
        SysFreeString(account);
    }
}

TEST_F(StorePasswordTest, AnAddressWithAPasswordInItIsRefusedWithoutShowingIt)
{
    // The password sits in the user part of the address; the refusal must point to password-file=
    // and never repeat the password.
    const ScopedVariable storeSetting("VELLUMIR_STORE", "imaps://user:" + std::string(kSecret) + "@127.0.0.1:1");
    const ComPtr<IStorePassword> password = PasswordOf(NewManager());
    BSTR account = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(password->GetPasswordAccount(&account), E_INVALIDARG);
    EXPECT_EQ(account, nullptr);
    const std::string text = ErrorText();
    EXPECT_NE(text.find("password-file="), std::string::npos) << text;
    EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
}

TEST_F(StorePasswordTest, AHandedPasswordIsUsedToLogIn)
{
    // The port goes into the address so that the connection failure can be matched by its number.
    const int port = ClosedPort();
    ASSERT_NE(port, 0);
    const ScopedVariable storeSetting("VELLUMIR_STORE", "imaps://user@127.0.0.1:" + std::to_string(port));

    // Without a password the store is refused before it connects.
    const std::string withoutPassword = OpeningFailure(NewManager());
    // Both openings fail; what differs is the stage. Without a password the message asks for one,
    // and with one the message names the connection.
    EXPECT_NE(withoutPassword.find("needs the password of user: name a file that holds it with password-file="),
              std::string::npos)
        << withoutPassword;

    // With one it goes on to connect, and no longer asks.
    const ComPtr<IOEFolderManager> manager = NewManager();
    const ComPtr<IStorePassword> password = PasswordOf(manager);
    const std::string secret = kSecret;
    // Must come before the first GetFolder: once the store has been used, SetPassword returns
    // E_UNEXPECTED, as checked below.
    ASSERT_EQ(password->SetPassword(Bytes(secret), static_cast<ULONG>(secret.size())), S_OK);
    BSTR account = nullptr;
    // With a password held, the account is no longer asked for: the answer is S_FALSE and nullptr.
    EXPECT_EQ(password->GetPasswordAccount(&account), S_FALSE);
    EXPECT_EQ(account, nullptr);
    const std::string withPassword = OpeningFailure(manager);
    EXPECT_NE(withPassword.find("The connection to the mail server 127.0.0.1:" + std::to_string(port) + " failed"),
              std::string::npos)
        << withPassword;
    // The password reached the login, yet the failure text must not contain it.
    EXPECT_EQ(withPassword.find(kSecret), std::string::npos) << withPassword;

    // The store has been used: a password now would not reach it.
    EXPECT_EQ(password->SetPassword(Bytes(secret), static_cast<ULONG>(secret.size())), E_UNEXPECTED);
    EXPECT_NE(ErrorText().find("before"), std::string::npos);
}

TEST_F(StorePasswordTest, PasswordsNoLoginCanUseAreRefusedWithoutShowingThem)
{
    const ScopedVariable storeSetting("VELLUMIR_STORE", "imaps://user@127.0.0.1:1");
    struct Case {
        const char* reason;
        std::string password;
        const char* text;
    };
    // kSecret is 12 bytes long. The NUL case is 12 + 1 + 4 = 17 bytes with the NUL at index 12,
    // and the long case is 12 + 4096 = 4108 bytes, 12 past the limit.
    const Case cases[] = {
        {"an empty line", "", "The password is empty"},
        {"a NUL byte, which ends the text of a login", std::string(kSecret) + '\0' + "rest", "NUL byte"},
        {"longer than the store takes", std::string(kSecret) + std::string(4096, 'x'), "longer than 4096 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // A new manager per case, so each refusal is checked against a store that was never given
        // a password.
        const ComPtr<IStorePassword> password = PasswordOf(NewManager());
        EXPECT_EQ(password->SetPassword(Bytes(c.password), static_cast<ULONG>(c.password.size())), E_INVALIDARG);
        const std::string text = ErrorText();
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
        // Refused, it was not taken: the store still asks.
        BSTR account = nullptr;
        // S_OK means the store still asks for the account's password, which shows the refused
        // bytes were not kept.
        EXPECT_EQ(password->GetPasswordAccount(&account), S_OK);
        SysFreeString(account);
    }
    const ComPtr<IStorePassword> password = PasswordOf(NewManager());
    // A null buffer with a nonzero length gives E_POINTER, not E_INVALIDARG.
    EXPECT_EQ(password->SetPassword(nullptr, 3), E_POINTER);
}

TEST_F(StorePasswordTest, AStopHandedOverEndsThePasswordCommand)
{
    const ScopedVariable storeSetting("VELLUMIR_STORE", "imaps://user@127.0.0.1:1");
    // sleep 300 would hold the opening for minutes unless the stop ends it.
    const ScopedVariable commandSetting("VELLUMIR_PASSWORD_COMMAND", "sleep 300");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const ComPtr<IOEFolderManager> manager = NewManager();
    ComPtr<IStoreStop> stop;
    ASSERT_EQ(manager->QueryInterface(IID_IStoreStop, stop.ReceiveVoid()), S_OK);
    // -2 is rejected with E_INVALIDARG before the real read end is set.
    EXPECT_EQ(stop->SetStopDescriptor(-2), E_INVALIDARG);
    ASSERT_EQ(stop->SetStopDescriptor(ends[0]), S_OK);
    // Stopped before the store opens: the command that would sleep is ended at once.
    ASSERT_EQ(::write(ends[1], "", 1), 1);
    ComPtr<IOEFolder> root;
    EXPECT_EQ(manager->GetFolder(0, root.Receive()), STORE_E_STOPPED);
    const std::string text = ErrorText();
    EXPECT_NE(text.find("was ended: the run is stopping"), std::string::npos) << text;
    // The store has been used: a descriptor now would not reach it.
    EXPECT_EQ(stop->SetStopDescriptor(-1), E_UNEXPECTED);
    ::close(ends[0]);
    ::close(ends[1]);

    // Overrides the server address for the rest of the test, since a directory store offers no
    // IStoreStop.
    const ScopedVariable directory("VELLUMIR_STORE", tree.Path("Maildir"));
    ComPtr<IStoreStop> none;
    EXPECT_EQ(NewManager()->QueryInterface(IID_IStoreStop, none.ReceiveVoid()), E_NOINTERFACE);
}

TEST_F(StorePasswordTest, TheErrorDescriptorHandedOverIsThePasswordCommandsStandardError)
{
    const ScopedVariable storeSetting("VELLUMIR_STORE", "imaps://user@127.0.0.1:1");
    // The command prints the password on standard output and two lines on standard error, then
    // fails with status 3.
    const ScopedVariable commandSetting("VELLUMIR_PASSWORD_COMMAND", std::string("echo ") + kSecret +
                                                                         "; echo 'first complaint' >&2;"
                                                                         " echo 'second complaint' >&2; exit 3");
    // An anonymous in-memory file receives the command's standard error and is read back
    // afterwards.
    const int file = ::memfd_create("command-errors", MFD_CLOEXEC);
    ASSERT_GE(file, 0);
    const ComPtr<IOEFolderManager> manager = NewManager();
    ComPtr<IStoreCommandErrors> errors;
    ASSERT_EQ(manager->QueryInterface(IID_IStoreCommandErrors, errors.ReceiveVoid()), S_OK);
    EXPECT_EQ(errors->SetCommandErrorDescriptor(-2), E_INVALIDARG);
    ASSERT_EQ(errors->SetCommandErrorDescriptor(file), S_OK);
    ComPtr<IOEFolder> root;
    // The password command fails, so opening the store fails with E_FAIL and carries the exit
    // status in its text.
    EXPECT_EQ(manager->GetFolder(0, root.Receive()), E_FAIL);
    const std::string text = ErrorText();
    EXPECT_NE(text.find("exited with status 3"), std::string::npos) << text;
    std::string written(256, '\0');
    // pread from offset 0 reads what was written wherever the file offset was left. A failed read
    // (-1) becomes an empty string through max with 0, and at most 256 bytes are kept.
    written.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(file, written.data(), written.size(), 0))));
    EXPECT_EQ(written, "first complaint\nsecond complaint\n") << "its standard error alone, not its output";
    // The store has been used: a descriptor now would not reach it.
    EXPECT_EQ(errors->SetCommandErrorDescriptor(-1), E_UNEXPECTED);
    ::close(file);

    // As with the stop, a directory store offers no IStoreCommandErrors.
    const ScopedVariable directory("VELLUMIR_STORE", tree.Path("Maildir"));
    ComPtr<IStoreCommandErrors> none;
    EXPECT_EQ(NewManager()->QueryInterface(IID_IStoreCommandErrors, none.ReceiveVoid()), E_NOINTERFACE);
}

}  // namespace
