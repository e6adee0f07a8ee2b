// The window on the real store component with a mail server as the store: the window has no
// password field, so a run without a password file fails, naming the setting that supplies one.
// No server is needed: the password is looked for before anything connects.
#include <gmock/gmock.h>

#include <QTest>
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

class ServerStoreWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&classes);
        tree.File("export/Inbox/m.eml", "Subject: m\r\n\r\nbody\r\n");
    }

    FixtureTree tree;
    ScopedVariable home{"HOME", tree.Path("home")};
    ScopedVariable config{"XDG_CONFIG_HOME", tree.Path("config")};
    ScopedVariable store{"VELLUMIR_STORE", "imaps://user@127.0.0.1:1"};
    ScopedVariable passwordFile{"VELLUMIR_PASSWORD_FILE", std::nullopt};
    ProbeDlg dialog;
};

TEST_F(ServerStoreWindowTest, ARunWithoutPasswordFileFailsNamingTheSetting)
{
    std::vector<std::u16string> boxes;
    const ScopedDesktopServices desktop({.messageBox = [&](const std::u16string& text, const std::u16string&, UINT) {
        boxes.push_back(text);
        return IDOK;
    }});
    std::string log;
    RunModal(dialog, [&] {
        QTest::keyClicks(dialog.PathEdit(), QString::fromStdString(tree.Path("export")));
        {
            const StdoutCapture capture;
            QTest::mouseClick(dialog.Button(), Qt::LeftButton);
            log = capture.Text();
        }
        EXPECT_EQ(dialog.Label(), "Import") << "the window is ready for another run";
        dialog.EndDialog(IDCANCEL);
    });
    const std::string shown = "The store on the mail server needs the password of user: name a file that holds it "
                              "with password-file= in " +
                              tree.Path("config") +
                              "/vellumir/store.conf (or VELLUMIR_PASSWORD_FILE), or a command that prints it with "
                              "password-command= (or VELLUMIR_PASSWORD_COMMAND)";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(QString::fromStdU16String(boxes[0]).toStdString(), shown);
    EXPECT_THAT(log, ::testing::HasSubstr("Import failed: " + shown + "\n"));
}

}  // namespace
}  // namespace window_test
