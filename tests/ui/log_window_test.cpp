// The log window beside the main dialog: opened by a run that ends with a directory in error
// (without taking the focus) or from the system menu, read-only and copyable, with the lines of
// the current or last run and its summary; and the file each run leaves in the state directory.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>
#include <filesystem>
#include <sstream>

#include "platform/dialogs/commctrl.h"
#include "platform/dialogs/desktop.h"
#include "store/message_refusal.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/stdout_capture.h"
#include "tests/ui/main_dialog_test.h"

namespace window_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Splits the log window's text into lines. An empty text gives one empty line, and no window gives
// no lines at all.
std::vector<std::string> LogLines()
{
    std::vector<std::string> lines;
    if (QPlainTextEdit* text = LogText()) {
        for (const QString& line : text->toPlainText().split(QLatin1Char('\n'))) {
            lines.push_back(line.toStdString());
        }
    }
    return lines;
}

// Unlike LogLines, getline gives no final empty piece: "a\nb\n" yields two lines.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Sorted so the timestamped names come oldest first and other names follow, since digits sort
// before letters.
std::vector<std::string> LogFiles(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "4 directories, 6 messages stored, 0 directories with errors, 0.01 s elapsed". The scripted
// store tells of no new messages and counts no duplicates: its runs store "[0-9]+" messages.
std::string Summary(int directories, const std::string& stored, int withErrors)
{
    // Returns a regular expression, not text: stored is itself a pattern, and the elapsed time
    // matches digits with two decimals, such as "0.01".
    return std::to_string(directories) + " directories, " + stored + " messages stored, " + std::to_string(withErrors) +
           " directories with errors, [0-9]+\\.[0-9][0-9] s elapsed";
}

class LogWindowTest : public MainDialogTest {
protected:
    std::string StateDirectory() const { return stateTree.Path("state/vellumir"); }

    FixtureTree stateTree;  // apart from the tree imported
    // The state directory has a tree of its own, so log files never land in the tree being
    // imported.
    ScopedVariable state{"XDG_STATE_HOME", stateTree.Path("state")};
};

TEST_F(LogWindowTest, ARunEndingWithAnErrorRowOpensTheLogBesideTheDialogWithoutTheFocus)
{
    // The scripted store refuses a message with STORE_E_MESSAGE_REFUSED and the text the log is
    // expected to carry.
    store.Fail({"CreateMessage", STORE_E_MESSAGE_REFUSED, 2, u"it is too large"});
    std::string out;
    RunModal(dialog, [&] {
        TypePath();
        // No log window exists before the run, so the one found afterwards was opened by it.
        EXPECT_EQ(FindWindow(kLogTitle), nullptr);
        {
            const StdoutCapture capture;
            ClickImport();
            out = capture.Text();
        }
        ASSERT_EQ(dialog.Label(), "Close");
        QWidget* log = FindWindow(kLogTitle);
        ASSERT_NE(log, nullptr) << "a row ended \"Error\"";
        // An X server gives the focus to a window that asks for it only once it is mapped, so there
        // the check waits for the mapping; the offscreen platform activates whatever it shows, a
        // moment later, so there the check is made at once.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            EXPECT_TRUE(
                WaitUntil([log] { return log->windowHandle() != nullptr && log->windowHandle()->isExposed(); }));
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(QApplication::activeWindow(), dialog.GetSafeHwnd()) << "the dialog keeps the focus";
        // The log's left frame edge at or beyond the dialog's right edge means the two do not
        // overlap.
        EXPECT_GE(log->frameGeometry().left(), dialog.GetSafeHwnd()->frameGeometry().right()) << "beside the dialog";

        std::vector<std::string> lines = LogLines();
        ASSERT_FALSE(lines.empty());
        // The last line is the summary: 4 directories, 1 of them with errors.
        EXPECT_THAT(lines.back(), MatchesRegex(Summary(4, "[0-9]+", 1)));
        lines.pop_back();
        // Everything before the summary equals what the run wrote to standard output, line for
        // line.
        EXPECT_EQ(lines, SplitLines(out)) << "the lines of standard output, each failure on its own";
        // [ab] leaves open which of the two messages was refused.
        EXPECT_THAT(lines, ::testing::Contains(MatchesRegex("Cannot store message [ab]\\.eml: it is too large")));

        QPlainTextEdit* text = LogText();
        EXPECT_TRUE(text->isReadOnly());
        // Ctrl+End followed by typing would append text if the edit took input; the text must stay
        // unchanged.
        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(text, "typed");
        EXPECT_THAT(text->toPlainText().toStdString(), Not(HasSubstr("typed")));
        // Select all and copy must put the whole text on the clipboard.
        QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), text->toPlainText()) << "the text can be copied";
        // The button now reads Close, so this click ends the dialog.
        ClickImport();
    });
}

TEST_F(LogWindowTest, ShowLogOpensTheLastRunsLinesAndSummaryWithTheFocus)
{
    RunModal(dialog, [&] {
        // Show Log is reachable from the system menu even before any run.
        ChooseFromSystemMenu(dialog, QStringLiteral("Show &Log"));
        ASSERT_NE(FindWindow(kLogTitle), nullptr) << "before any run";
        // An empty log reads as one empty line through LogLines.
        EXPECT_THAT(LogLines(), ElementsAre("")) << "no run yet";
        FindWindow(kLogTitle)->close();

        TypePath();
        ClickImport();
        ASSERT_EQ(dialog.Label(), "Close");
        // Only a run with an error row opens the log on its own.
        EXPECT_EQ(FindWindow(kLogTitle), nullptr) << "a run without errors opens no log";
        ChooseFromSystemMenu(dialog, QStringLiteral("Show &Log"));
        QWidget* log = FindWindow(kLogTitle);
        ASSERT_NE(log, nullptr);
        // When asked for, the window takes the focus; activation can come a moment later, so the
        // test waits for it.
        EXPECT_TRUE(WaitUntil([log] { return QApplication::activeWindow() == log; }))
            << "asked for: it takes the focus";
        const std::vector<std::string> lines = LogLines();
        // 4 counting lines + 4 × 2 walking lines + 1 summary = 13.
        ASSERT_EQ(lines.size(), 13u) << "four directories, a line each when counted and two when walked, and the "
                                        "summary: "
                                     << ::testing::PrintToString(lines);
        // Index 4 is the first line after the four counting lines; the walk begins at the root.
        EXPECT_EQ(lines[4], "Processing " + tree.Root());
        EXPECT_THAT(lines.back(), MatchesRegex(Summary(4, "[0-9]+", 0)));
        log->close();
        ClickImport();
    });
}

TEST_F(LogWindowTest, AnOpenLogFollowsTheRunAndShowsOnlyTheCurrentOne)
{
    // This failure ends the whole run, unlike the refusal of a single message, so the label goes
    // back to Import.
    store.Fail({"CreateMessage", E_FAIL, 2, u"The store is full"});
    // Any message box the failure brings up is answered with OK, so the run does not block.
    const ScopedDesktopServices desktop(
        {.messageBox = [](const std::u16string&, const std::u16string&, UINT) { return IDOK; }});
    std::vector<std::size_t> linesDuringRun;
    // Each drain records how many lines the open log shows, which proves the log fills while the
    // run goes on.
    dialog.onDrain = [&](ProbeDlg&) { linesDuringRun.push_back(LogLines().size()); };
    RunModal(dialog, [&] {
        ChooseFromSystemMenu(dialog, QStringLiteral("Show &Log"));
        TypePath();
        ClickImport();
        ASSERT_EQ(dialog.Label(), "Import") << "the first run failed";
        std::vector<std::string> lines = LogLines();
        ASSERT_GE(lines.size(), 2u);
        // The failure is the line just before the summary, which counts only the 2 directories
        // reached.
        EXPECT_EQ(lines[lines.size() - 2], "Import failed: The store is full");
        EXPECT_THAT(lines.back(), MatchesRegex(Summary(2, "[0-9]+", 0)));

        // Only the second run's drains are compared.
        linesDuringRun.clear();
        ClickImport();
        ASSERT_EQ(dialog.Label(), "Close");
        // Sorted counts mean the log only grows during a run.
        EXPECT_TRUE(std::is_sorted(linesDuringRun.begin(), linesDuringRun.end()));
        EXPECT_LT(linesDuringRun.front(), linesDuringRun.back()) << "lines come in while the run goes on";
        lines = LogLines();
        // The first run's failure line is gone, so the window holds only the second run's lines.
        EXPECT_THAT(lines, Not(::testing::Contains("Import failed: The store is full")));
        // Exactly one summary line, so nothing of the earlier run was kept.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.find("s elapsed") != std::string::npos; }),
                  1);
        FindWindow(kLogTitle)->close();
        ClickImport();
    });
}

TEST_F(LogWindowTest, EachRunLeavesItsLogInAFileAndTheLastTenAreKept)
{
    std::vector<std::string> older;
    // Ten older log files whose names sort before any current timestamp.
    for (int i = 0; i < 10; ++i) {
        older.push_back("2000-01-01_00-00-0" + std::to_string(i) + ".000Z.log");
        stateTree.File("state/vellumir/" + older.back(), "old\n");
    }
    // A file whose name does not follow the log pattern.
    stateTree.File("state/vellumir/notes.txt", "mine\n");
    std::string shown;
    RunModal(dialog, [&] {
        TypePath();
        ClickImport();
        ChooseFromSystemMenu(dialog, QStringLiteral("Show &Log"));
        shown = LogText()->toPlainText().toStdString();
        FindWindow(kLogTitle)->close();
        ClickImport();
    });
    const std::vector<std::string> names = LogFiles(StateDirectory());
    // 10 old logs plus 1 new makes 11; keeping the last 10 and adding notes.txt gives 11 files.
    ASSERT_EQ(names.size(), 11u) << ::testing::PrintToString(names);
    // The first nine sorted names are older[1] to older[9], so older[0], the oldest, was deleted.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 9),
              std::vector<std::string>(older.begin() + 1, older.end()))
        << "the oldest went";
    const std::string newest = names[9];
    EXPECT_THAT(newest,
                MatchesRegex("20[0-9][0-9]-[01][0-9]-[0-3][0-9]_[0-2][0-9]-[0-5][0-9]-[0-5][0-9]\\.[0-9]+Z\\.log"));
    EXPECT_EQ(names[10], "notes.txt") << "files of other names are left alone";
    // The file holds the window's text followed by one newline.
    EXPECT_EQ(FileContents(StateDirectory() + "/" + newest), shown + "\n");
    struct stat info {};
    ASSERT_EQ(::stat((StateDirectory() + "/" + newest).c_str(), &info), 0);
    // Permission bits 0600: only the owner may read or write the log file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogWindowTest, ALogFileThatCannotBeWrittenIsToldOnceAndTheRunGoesOn)
{
    // A regular file named blocker sits where a directory is needed, so creating vellumir under it
    // fails with "Not a directory".
    const std::string blocked = stateTree.File("blocker") + "/state";
    // Overrides the fixture's XDG_STATE_HOME for this test only; this inner object is destroyed
    // first and restores the fixture's value.
    const ScopedVariable unwritable{"XDG_STATE_HOME", blocked};
    store.Fail({"CreateMessage", STORE_E_MESSAGE_REFUSED, 2, u"it is too large"});
    RunModal(dialog, [&] {
        TypePath();
        ClickImport();
        EXPECT_EQ(dialog.Label(), "Close") << "the run finished";
        const std::vector<std::string> lines = LogLines();
        ASSERT_FALSE(lines.empty());
        // The error is the log's first line and appears only once, although the run goes on
        // producing lines.
        EXPECT_EQ(lines.front(), "Cannot write the log file " + blocked + "/vellumir: Not a directory");
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.starts_with("Cannot write the log"); }),
                  1);
        // The run went on to store 6 messages despite the unwritable log file.
        EXPECT_EQ(store.MessageCount(), 6u);
        ClickImport();
    });
}

}  // namespace
}  // namespace window_test

namespace window_test {
namespace {

// The real store component tells what it took: the summary counts the messages stored and those
// its folders held already.
class RealStoreLogTest : public WindowTest {
protected:
    // Registers the common controls and writes three messages into two directories, each with a
    // Message-ID built from its own path.
    void SetUp() override
    {
        const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&classes);
        for (const char* name : {"export/a.eml", "export/Inbox/m1.eml", "export/Inbox/m2.eml"}) {
            tree.File(name, std::string("Subject: ") + name + "\r\nMessage-ID: <" + name + "@x>\r\n\r\nbody\r\n");
        }
    }

    // One run in a dialog of its own; gives the log's last line.
    std::string RunAndReadSummary()
    {
        // A new dialog for each call, so every run starts fresh against the same store.
        ProbeDlg dialog;
        std::string summary;
        RunModal(dialog, [&] {
            QTest::keyClicks(dialog.PathEdit(), QString::fromStdString(tree.Path("export")));
            QTest::mouseClick(dialog.Button(), Qt::LeftButton);
            EXPECT_EQ(dialog.Label(), "Close");
            ChooseFromSystemMenu(dialog, QStringLiteral("Show &Log"));
            const std::vector<std::string> lines = LogLines();
            // An empty string when there is no log text, so the regular expression check fails
            // instead of the test indexing an empty vector.
            summary = lines.empty() ? std::string() : lines.back();
            // The window is closed only if it was found, so a missing window does not stop the
            // dialog from being ended.
            if (QWidget* log = FindWindow(kLogTitle)) {
                log->close();
            }
            QTest::mouseClick(dialog.Button(), Qt::LeftButton);
        });
        return summary;
    }

    FixtureTree tree;
    // Every path the real store and the log may use lies under the fixture tree.
    ScopedVariable home{"HOME", tree.Path("home")};
    ScopedVariable config{"XDG_CONFIG_HOME", tree.Path("config")};
    ScopedVariable state{"XDG_STATE_HOME", tree.Path("state")};
    ScopedVariable store{"VELLUMIR_STORE", tree.Path("store")};
};

TEST_F(RealStoreLogTest, TheSummaryCountsWhatTheStoreTook)
{
    EXPECT_THAT(RunAndReadSummary(),
                MatchesRegex("2 directories, 3 messages stored, 0 already there, 0 directories with errors, "
                             "[0-9]+\\.[0-9][0-9] s elapsed"));
    // The second run imports the same files into the same store: 0 stored, 3 already there.
    EXPECT_THAT(RunAndReadSummary(),
                MatchesRegex("2 directories, 0 messages stored, 3 already there, 0 directories with errors, "
                             "[0-9]+\\.[0-9][0-9] s elapsed"))
        << "the second run finds them in the store";
}

}  // namespace
}  // namespace window_test
