// The window on the real store component with a mail server as the store and no password file or
// command: Import asks for the password in the password dialog before the run. Without a server,
// what the dialog shows, Cancel and a password the store refuses before it connects; against the
// private Dovecot that password_dialog_dovecot.py starts (it names the server in the environment),
// a wrong password and the right one.
#include <gmock/gmock.h>
#include <sys/prctl.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/dialogs/commctrl.h"
#include "platform/dialogs/desktop.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/stdout_capture.h"
#include "tests/ui/main_dialog_test.h"

namespace window_test {
namespace {

const QString kTitle = QStringLiteral("Mail Server Password");

QLineEdit* PasswordEdit() { return FindWindow(kTitle)->findChild<QLineEdit*>(); }

// What the user saw of one Import click: the password dialog, the boxes, the log.
struct Click {
    QString prompt;
    bool promptWhole = false;  // the prompt's text lies within its label
    bool masked = false;
    int dumpable = -1;  // PR_GET_DUMPABLE while the dialog was open
    std::vector<std::string> boxes;
    std::string log;
};

class ServerStoreWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&classes);
        tree.File("export/Inbox/m.eml", "Subject: m\r\n\r\nbody\r\n");
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    }
    void TearDown() override
    {
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        WindowTest::TearDown();
    }

    // Types the export's path, clicks Import and answers the password dialog with answer (its
    // OK or Cancel included); returns once the click has been handled.
    Click ImportAnswering(const std::function<void()>& answer)
    {
        Click click;
        const ScopedDesktopServices desktop(
            {.messageBox = [&](const std::u16string& text, const std::u16string&, UINT) {
                click.boxes.push_back(QString::fromStdU16String(text).toStdString());
                return IDOK;
            }});
        Scenario scenario({{"answer the password dialog", [] { return FindWindow(kTitle) != nullptr; },
                            [&] {
                                QWidget* window = FindWindow(kTitle);
                                click.prompt = window->findChild<QLabel*>()->text();
                                click.promptWhole = ShowsWholeText(*window->findChild<QLabel*>());
                                click.masked = PasswordEdit()->echoMode() == QLineEdit::Password;
                                click.dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
                                answer();
                            }}});
        RunModal(dialog, [&] {
            QTest::keyClicks(dialog.PathEdit(), QString::fromStdString(tree.Path("export")));
            {
                const StdoutCapture capture;
                QTest::mouseClick(dialog.Button(), Qt::LeftButton);
                click.log = capture.Text();
            }
            EXPECT_TRUE(scenario.Done()) << "the password dialog was shown";
            rows = dialog.RowTexts();
            label = dialog.Label();
            dialog.EndDialog(IDCANCEL);
        });
        return click;
    }

    static void TypeAndClick(const QString& password, const QString& button)
    {
        QTest::keyClicks(PasswordEdit(), password);
        QTest::mouseClick(FindChildWithText(FindWindow(kTitle), button), Qt::LeftButton);
    }

    FixtureTree tree;
    ScopedVariable home{"HOME", tree.Path("home")};
    ScopedVariable config{"XDG_CONFIG_HOME", tree.Path("config")};
    ScopedVariable passwordFile{"VELLUMIR_PASSWORD_FILE", std::nullopt};
    ScopedVariable passwordCommand{"VELLUMIR_PASSWORD_COMMAND", std::nullopt};
    ProbeDlg dialog;
    std::vector<std::pair<std::u16string, std::u16string>> rows;
    QString label;
};

class NoServerTest : public ServerStoreWindowTest {
protected:
    ScopedVariable store{"VELLUMIR_STORE", "imaps://user@127.0.0.1:1"};
};

TEST_F(NoServerTest, TheDialogShowsTheAccountMaskedAndCancelLeavesTheWindowReady)
{
    const Click click = ImportAnswering([] { TypeAndClick("typed-then-cancelled", "Cancel"); });
    EXPECT_EQ(click.prompt, "Password for user@127.0.0.1:1:");
    EXPECT_TRUE(click.promptWhole);
    EXPECT_TRUE(click.masked);
    EXPECT_EQ(click.dumpable, 0) << "no core and no reading of the memory once the dialog is open";
    EXPECT_THAT(click.boxes, ::testing::IsEmpty());
    EXPECT_EQ(click.log, "") << "no run started";
    EXPECT_THAT(rows, ::testing::IsEmpty());
    EXPECT_EQ(label, "Import");
}

TEST_F(NoServerTest, ALongAccountIsShownWhole)
{
    const ScopedVariable longStore("VELLUMIR_STORE", "imaps://firstname.lastname@imap.mail.example-university.org:1");
    const Click click = ImportAnswering([] { TypeAndClick("", "Cancel"); });
    EXPECT_EQ(click.prompt, "Password for firstname.lastname@imap.mail.example-university.org:1:");
    EXPECT_TRUE(click.promptWhole) << "the account is not cut off";
}

TEST_F(NoServerTest, APasswordTheStoreRefusesIsReportedAsAFailedRunIs)
{
    const Click click = ImportAnswering([] { TypeAndClick("", "OK"); });
    ASSERT_EQ(click.boxes.size(), 1u);
    EXPECT_THAT(click.boxes[0], ::testing::HasSubstr("password"));
    EXPECT_EQ(click.log, "Import failed: " + click.boxes[0] + "\n");
    EXPECT_THAT(rows, ::testing::IsEmpty());
    EXPECT_EQ(label, "Import");
}

TEST_F(NoServerTest, WithAPasswordCommandNothingIsAskedAndTheCommandRuns)
{
    const ScopedVariable command("VELLUMIR_PASSWORD_COMMAND", "exit 3");
    std::vector<std::string> boxes;
    const ScopedDesktopServices desktop({.messageBox = [&](const std::u16string& text, const std::u16string&, UINT) {
        boxes.push_back(QString::fromStdU16String(text).toStdString());
        return IDOK;
    }});
    bool asked = false;
    Scenario watch({{"the password dialog", [] { return FindWindow(kTitle) != nullptr; },
                     [&] {
                         asked = true;
                         QTest::mouseClick(FindChildWithText(FindWindow(kTitle), "Cancel"), Qt::LeftButton);
                     }}});
    RunModal(dialog, [&] {
        QTest::keyClicks(dialog.PathEdit(), QString::fromStdString(tree.Path("export")));
        QTest::mouseClick(dialog.Button(), Qt::LeftButton);
        EXPECT_EQ(dialog.Label(), "Import");
        dialog.EndDialog(IDCANCEL);
    });
    EXPECT_FALSE(asked);
    ASSERT_EQ(boxes.size(), 1u) << "the run failed on the command's status";
    EXPECT_THAT(boxes[0], ::testing::HasSubstr("VELLUMIR_PASSWORD_COMMAND"));
}

// What a password command says on its standard error is the run's to show: the window has no
// terminal where a user would see it.
TEST_F(NoServerTest, APasswordCommandsErrorOutputGoesIntoTheRunsLog)
{
    const ScopedVariable command(
        "VELLUMIR_PASSWORD_COMMAND",
        "echo leaked-secret; echo 'first complaint' >&2; printf 'second complaint' >&2; exit 3");
    const FixtureTree stateTree;
    const ScopedVariable state("XDG_STATE_HOME", stateTree.Path("state"));
    std::vector<std::string> boxes;
    const ScopedDesktopServices desktop({.messageBox = [&](const std::u16string& text, const std::u16string&, UINT) {
        boxes.push_back(QString::fromStdU16String(text).toStdString());
        return IDOK;
    }});
    std::string errors;
    std::string shown;
    RunModal(dialog, [&] {
        QTest::keyClicks(dialog.PathEdit(), QString::fromStdString(tree.Path("export")));
        {
            const StdoutCapture capture(STDERR_FILENO);
            QTest::mouseClick(dialog.Button(), Qt::LeftButton);
            errors = capture.Text();
        }
        ChooseFromSystemMenu(dialog, QStringLiteral("Show &Log"));
        shown = LogText() != nullptr ? LogText()->toPlainText().toStdString() : "";
        FindWindow(kLogTitle)->close();
        dialog.EndDialog(IDCANCEL);
    });
    ASSERT_EQ(boxes.size(), 1u) << "the run failed on the command's status";
    EXPECT_THAT(shown, ::testing::HasSubstr("Password command: first complaint\n"
                                            "Password command: second complaint\n"
                                            "Import failed: " +
                                            boxes[0] + "\n"))
        << "each line of its own, before the failure it explains";
    EXPECT_THAT(shown, ::testing::Not(::testing::HasSubstr("leaked-secret")));
    // Qt may warn there of its own; the command's lines are not there.
    EXPECT_THAT(errors, ::testing::Not(::testing::HasSubstr("complaint")));

    const std::string directory = stateTree.Path("state/vellumir");
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u);
    std::ifstream file(files[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), shown + "\n");
}

// Set by password_dialog_dovecot.py: the server's address, its CA file and the account's password.
class DovecotTest : public ServerStoreWindowTest {
protected:
    void SetUp() override
    {
        if (std::getenv("VELLUMIR_TEST_DOVECOT_STORE") == nullptr) {
            GTEST_SKIP() << "run by password_dialog_dovecot.py, which starts the server";
        }
        ServerStoreWindowTest::SetUp();
    }

    static std::string Given(const char* name) { return std::getenv(name) != nullptr ? std::getenv(name) : ""; }

    const std::string password = Given("VELLUMIR_TEST_DOVECOT_PASSWORD");
    ScopedVariable store{"VELLUMIR_STORE", Given("VELLUMIR_TEST_DOVECOT_STORE")};
    ScopedVariable ca{"VELLUMIR_TLS_CA_FILE", Given("VELLUMIR_TEST_DOVECOT_CA")};
};

TEST_F(DovecotTest, AWrongPasswordShowsTheServersRefusal)
{
    const std::string wrong = "wrong-" + password;
    const Click click = ImportAnswering([&] { TypeAndClick(QString::fromStdString(wrong), "OK"); });
    ASSERT_EQ(click.boxes.size(), 1u);
    EXPECT_THAT(click.boxes[0], ::testing::HasSubstr("refused the login of vellumir: Authentication failed"));
    EXPECT_THAT(click.log, ::testing::HasSubstr("Import failed: " + click.boxes[0] + "\n"));
    EXPECT_THAT(click.log + click.boxes[0], ::testing::Not(::testing::HasSubstr(wrong)));
    EXPECT_EQ(label, "Import");
}

TEST_F(DovecotTest, TheRightPasswordImports)
{
    const Click click = ImportAnswering([&] { TypeAndClick(QString::fromStdString(password), "OK"); });
    EXPECT_THAT(click.boxes, ::testing::IsEmpty());
    const std::u16string inboxPath = QString::fromStdString(tree.Path("export/Inbox")).toStdU16String();
    const auto inbox = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.first == inboxPath; });
    ASSERT_NE(inbox, rows.end()) << click.log;
    EXPECT_EQ(inbox->second, u"Done");
    EXPECT_EQ(label, "Close");
    EXPECT_THAT(click.log, ::testing::Not(::testing::HasSubstr(password)));
}

}  // namespace
}  // namespace window_test
