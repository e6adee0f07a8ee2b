// What Import refuses before a run starts, each told in a message box while the dialog stays as
// it was, ready for a corrected path: a path that is no source a run can read ("~" standing for
// the home directory as in the settings), and a store that another import holds.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>

#include "platform/dialogs/commctrl.h"
#include "platform/dialogs/desktop.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/stdout_capture.h"
#include "tests/ui/main_dialog_test.h"

namespace window_test {
namespace {

// One recorded message box: its text converted to UTF-8 and its style flags.
struct Box {
    std::string text;
    UINT type;
};

// Records the message boxes shown while it lives, answering each with OK.
class BoxRecorder {
public:
    // Replaces the message box service while the recorder lives; each box is stored and answered
    // with IDOK, and nothing is shown.
    BoxRecorder()
        : m_desktop({.messageBox = [this](const std::u16string& text, const std::u16string&, UINT type) {
              boxes.push_back({QString::fromStdU16String(text).toStdString(), type});
              return IDOK;
          }})
    {
    }

    std::vector<Box> boxes;

private:
    ScopedDesktopServices m_desktop;
};

// Clearing first makes the edit hold exactly the typed text, entered through the same key events a
// user would send.
void TypeInto(QLineEdit* edit, const std::string& text)
{
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(text));
}

struct PathCase {
    const char* name;
    const char* typed;  // "<tree>" stands for the tree's path, "<home>" for the home directory
    const char* shown;  // the box's text, with the same stand-ins
};

// Replaces every occurrence of each mark; for example "<tree>/Inbx" with the tree at /tmp/t
// becomes "/tmp/t/Inbx".
std::string Substituted(std::string text, const std::string& tree, const std::string& home)
{
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"<tree>", tree}, {"<home>", home}}) {
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

// Parameterised over PathCase. HOME points at the tree's Inbox directory, so paths starting with
// "~" resolve inside the fixture tree.
class ImportPathTest : public MainDialogTest, public ::testing::WithParamInterface<PathCase> {
protected:
    // Must match the value given to HOME below.
    std::string Home() const { return tree.Path("Inbox"); }

    ScopedVariable home{"HOME", tree.Path("Inbox")};
};

TEST_P(ImportPathTest, APathNoRunCanReadIsToldAndTheDialogStaysReady)
{
    const PathCase& c = GetParam();
    // The FIFO is created for every case but typed only in the Fifo one.
    ASSERT_EQ(::mkfifo(tree.Path("pipe").c_str(), 0600), 0);
    const BoxRecorder recorder;
    std::string out;
    RunModal(dialog, [&] {
        TypeInto(dialog.PathEdit(), Substituted(c.typed, tree.Root(), Home()));
        {
            // The capture covers only the refused click, so out holds only what that click wrote.
            const StdoutCapture capture;
            ClickImport();
            out = capture.Text();
        }
        ASSERT_EQ(recorder.boxes.size(), 1u);
        EXPECT_EQ(recorder.boxes[0].text, Substituted(c.shown, tree.Root(), Home()));
        // Only the icon bits are compared, so other style flags such as the buttons may differ.
        EXPECT_EQ(recorder.boxes[0].type & MB_ICONMASK, MB_ICONERROR);
        EXPECT_EQ(dialog.Label(), "Import");
        EXPECT_TRUE(dialog.Button()->isEnabled());
        EXPECT_FALSE(dialog.m_running);
        EXPECT_FALSE(dialog.m_finished);
        EXPECT_EQ(dialog.Rows(), 0) << "no run: no row";
        EXPECT_EQ(dialog.PathEdit()->text().toStdString(), Substituted(c.typed, tree.Root(), Home()))
            << "the path stays as typed, to be corrected";
        EXPECT_EQ(store.InstancesCreated(), 0) << "no store was opened";
        EXPECT_EQ(out, "") << "no run writes no log";

        // The tree's root imports, which shows the refusal left nothing behind that blocks a later
        // run.
        TypeInto(dialog.PathEdit(), tree.Root());
        ClickImport();
        EXPECT_EQ(dialog.Label(), "Close") << "the corrected path imports";
        // Still one box: the good run added none.
        EXPECT_EQ(recorder.boxes.size(), 1u);
        // The button now reads Close, so this click ends the dialog.
        ClickImport();
    });
}

// Each case's name field becomes the suffix of its test's name.
INSTANTIATE_TEST_SUITE_P(
    Paths, ImportPathTest,
    ::testing::Values(PathCase{"Missing", "<tree>/Inbx",
                               "Cannot import from <tree>/Inbx: A directory on the path was not found."},
                      PathCase{"MissingInTheHomeDirectory", "~/Old/missing",
                               "Cannot import from <home>/Old/missing: A directory on the path was not found."},
                      // As in the settings, only "~" and "~/..." stand for the home directory.
                      PathCase{"AnotherUsersHome", "~nobody-here/Inbox",
                               "Cannot import from ~nobody-here/Inbox: A directory on the path was not found."},
                      PathCase{"Relative", "Inbox", "Cannot import from Inbox: A directory on the path was not found."},
                      // Opening it for reading would wait for a writer.
                      PathCase{"Fifo", "<tree>/pipe",
                               "Cannot import from <tree>/pipe: it is neither a directory nor a regular file"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// HOME is the tree root here, so "~/Inbox" means the tree's Inbox and "~" the whole tree.
class HomePathTest : public MainDialogTest {
protected:
    ScopedVariable home{"HOME", tree.Root()};
};

TEST_F(HomePathTest, TildeStandsForTheHomeDirectory)
{
    for (const char* typed : {"~/Inbox", "~"}) {
        SCOPED_TRACE(typed);
        // A fresh dialog for each typed path, so each run starts with no rows.
        ProbeDlg runDialog;
        RunModal(runDialog, [&] {
            TypeInto(runDialog.PathEdit(), typed);
            QTest::mouseClick(runDialog.Button(), Qt::LeftButton);
            ASSERT_EQ(runDialog.Label(), "Close");
            ASSERT_GE(runDialog.Rows(), 2);
            // substr(1) drops the "~", so "~/Inbox" expects the root followed by "/Inbox", and "~"
            // expects the root alone.
            EXPECT_EQ(runDialog.RowTexts()[1].first,
                      QString::fromStdString(tree.Root() + std::string(typed).substr(1)).toStdU16String());
            EXPECT_EQ(runDialog.PathEdit()->text().toStdString(), typed) << "the edit keeps what was typed";
            QTest::mouseClick(runDialog.Button(), Qt::LeftButton);
        });
    }
    // Importing ~/Inbox puts Old at the top of the store, while importing ~ keeps Inbox as a
    // level; each check therefore shows that one of the two runs took place.
    EXPECT_NE(store.FindFolder({u"Old"}), std::nullopt) << "from ~/Inbox";
    EXPECT_NE(store.FindFolder({u"Inbox", u"Old"}), std::nullopt) << "from ~";
}

// The real store component on a Maildir store that another import holds.
class StoreInUseTest : public WindowTest {
protected:
    // This fixture uses the real store component; every directory it may touch is redirected into
    // the fixture tree through the environment.
    void SetUp() override
    {
        const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&classes);
        // A one-message export to import, and an empty store directory to be locked.
        tree.File("export/Inbox/m.eml", "Subject: m\r\n\r\nbody\r\n");
        tree.Dir("store");
    }

    FixtureTree tree;
    // Members are initialised in declaration order: tree comes first, so its paths are available
    // to the variables, and the variables are set before the dialog. Destruction runs in reverse,
    // so the dialog goes before the environment is restored.
    ScopedVariable home{"HOME", tree.Path("home")};
    ScopedVariable config{"XDG_CONFIG_HOME", tree.Path("config")};
    ScopedVariable state{"XDG_STATE_HOME", tree.Path("state")};
    ScopedVariable store{"VELLUMIR_STORE", tree.Path("store")};
    ProbeDlg dialog;
};

TEST_F(StoreInUseTest, AStoreHeldByAnotherImportIsToldAndTheDialogStaysReady)
{
    // The test holds an exclusive flock on the store directory, standing in for another import.
    const int held = ::open(tree.Path("store").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // LOCK_NB makes the assertion fail at once, instead of hanging, if the lock is already taken.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const BoxRecorder recorder;
    RunModal(dialog, [&] {
        TypeInto(dialog.PathEdit(), tree.Path("export"));
        {
            // The capture keeps the refused run's output out of the test's own output; its text is
            // not checked.
            const StdoutCapture capture;
            QTest::mouseClick(dialog.Button(), Qt::LeftButton);
        }
        ASSERT_EQ(recorder.boxes.size(), 1u);
        EXPECT_EQ(recorder.boxes[0].text, "The store " + tree.Path("store") + " is in use by another import");
        EXPECT_EQ(recorder.boxes[0].type & MB_ICONMASK, MB_ICONERROR);
        EXPECT_EQ(dialog.Label(), "Import");
        EXPECT_TRUE(dialog.Button()->isEnabled());
        EXPECT_FALSE(dialog.m_running);
        EXPECT_EQ(dialog.Rows(), 0) << "the store refused before the run made a row";
        // The absence of store/folders shows the refused run wrote nothing into the store.
        EXPECT_EQ(::access(tree.Path("store/folders").c_str(), F_OK), -1) << "nothing was written";

        ::close(held);  // the other import ends
        // With the lock released, the same path now imports without another box.
        QTest::mouseClick(dialog.Button(), Qt::LeftButton);
        EXPECT_EQ(dialog.Label(), "Close");
        EXPECT_EQ(recorder.boxes.size(), 1u);
        QTest::mouseClick(dialog.Button(), Qt::LeftButton);
    });
}

}  // namespace
}  // namespace window_test
