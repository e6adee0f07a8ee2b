// The main dialog as a user meets it: its state at start, the button's three states, the path
// edit, Stop in either pass, closing, the system menu and the About box during a run, the keys
// that are no dialog keys during a run, the folder picker, the tooltips and a failed run.
#include <gmock/gmock.h>

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

#include "platform/dialogs/desktop.h"
#include "platform/dialogs/shell.h"
#include "store/com_error.h"
#include "tests/support/stdout_capture.h"
#include "tests/ui/main_dialog_test.h"

namespace window_test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Pair;

// Root: a.eml, b.eml, Inbox, Sent plus 2 = 6; Inbox: m1–m3, Old plus 2 = 6; Inbox/Old: 1 + 2 = 3;
// Sent: 1 + 2 = 3; total 18.
constexpr int treeEntries = 18;  // ".", ".." and the entries of the four directories

// Goes through QString, so UTF-8 paths compare equal to the list's UTF-16 row texts.
std::u16string Utf16(const std::string& text) { return QString::fromStdString(text).toStdU16String(); }

bool AllDirectoryRowsDone(const ProbeDlg& dialog)
{
    const auto rows = dialog.RowTexts();
    // Five rows: row 0 is the analysis row, whose progress stays empty, followed by root, Inbox,
    // Inbox/Old and Sent, which must each read Done.
    return rows.size() == 5 &&
           std::all_of(rows.begin() + 1, rows.end(), [](const auto& row) { return row.second == u"Done"; });
}

QAction* MenuAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    // Null when nothing matches, so the caller can assert with the text it asked for.
    return nullptr;
}

void ChooseFromPopup(const QString& text)
{
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // A failed ASSERT here returns from this helper only; the test goes on and later fails on its
    // scenario check.
    ASSERT_NE(popup, nullptr);
    QAction* action = MenuAction(popup, text);
    ASSERT_NE(action, nullptr) << text.toStdString();
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(action).center());
}

TEST_F(MainDialogTest, StartsEmptyWithTheButtonDisabled)
{
    // The lambda acts while the dialog is shown, and RunModal hands back the code the dialog ended
    // with.
    const INT_PTR result = RunModal(dialog, [this] {
        EXPECT_EQ(dialog.GetSafeHwnd()->windowTitle(), "Vellumir");
        EXPECT_EQ(dialog.PathEdit()->text(), "");
        EXPECT_EQ(dialog.SentEdit()->text(), "Sent");
        EXPECT_EQ(dialog.Rows(), 0);
        EXPECT_EQ(dialog.List()->headerItem()->text(0), "Directory");
        EXPECT_EQ(dialog.List()->headerItem()->text(1), "Progress");
        EXPECT_FALSE(dialog.List()->header()->isHidden());
        EXPECT_EQ(dialog.Label(), "Import");
        EXPECT_FALSE(dialog.Button()->isEnabled());
        EXPECT_FALSE(dialog.m_running);
        EXPECT_FALSE(dialog.m_finished);
        EXPECT_EQ(dialog.BarPosition(), 0);
        EXPECT_EQ(dialog.BarUpper(), 100) << "the control's default range before the first run";
        ASSERT_NE(dialog.m_hIcon, nullptr);
        EXPECT_EQ(dialog.GetIcon(TRUE), dialog.m_hIcon);
        EXPECT_EQ(dialog.GetIcon(FALSE), dialog.m_hIcon);
        // The drag icon answered by WM_QUERYDRAGICON is the same handle as the big and small
        // window icons.
        EXPECT_EQ(reinterpret_cast<HICON>(dialog.SendMessage(WM_QUERYDRAGICON)), dialog.m_hIcon);
        EXPECT_EQ(dialog.PathEdit()->toolTip(), "Select the path specified in the bottom edit in Plendrix application");
        EXPECT_EQ(dialog.SentEdit()->toolTip(),
                  "Set your 'Sent' folder name in Thunderbird. This folder will be redirected to the store's Sent "
                  "folder");
        const QList<QWidget*> children = dialog.GetSafeHwnd()->findChildren<QWidget*>();
        // Counts every child widget with a tip, so a tip added anywhere else would fail this.
        EXPECT_EQ(
            std::count_if(children.begin(), children.end(), [](const QWidget* w) { return !w->toolTip().isEmpty(); }),
            2)
            << "the two edits are the only tools";
        const CMenu* menu = dialog.GetSystemMenu(FALSE);
        ASSERT_NE(menu, nullptr);
        // Close and a separator come first, then the three added commands, whose ids and texts are
        // checked in order.
        ASSERT_EQ(menu->Items().size(), 5u);
        EXPECT_EQ(menu->Items()[0].id, SC_CLOSE);
        EXPECT_EQ(menu->Items()[1].flags & MF_SEPARATOR, MF_SEPARATOR);
        EXPECT_EQ(menu->Items()[2].id, 0x0010u);
        EXPECT_EQ(menu->Items()[2].text, u"&About Vellumir ...");
        EXPECT_EQ(menu->Items()[3].id, 0x0020u);
        EXPECT_EQ(menu->Items()[3].text, u"Show &Log");
        EXPECT_EQ(menu->Items()[4].id, 0x0030u);
        EXPECT_EQ(menu->Items()[4].text, u"&Store...");
        // Escape while idle ends the dialog; the code is checked after RunModal returns.
        QTest::keyClick(dialog.PathEdit(), Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL) << "Escape outside a run ends the dialog";
}

TEST_F(MainDialogTest, ColumnsFillTheListWithProgressAtHundredPixels)
{
    RunModal(dialog, [this] {
        RECT client;
        dialog.m_dirList.GetClientRect(&client);
        // Progress is fixed at 100 and Directory takes the rest: with a 300-pixel client width,
        // Directory would be 200.
        EXPECT_EQ(dialog.List()->columnWidth(1), 100);
        EXPECT_EQ(dialog.List()->columnWidth(0) + dialog.List()->columnWidth(1), client.right);
        EXPECT_EQ(client.right, dialog.List()->viewport()->width()) << "the client area is what the list shows rows in";
        dialog.EndDialog(IDOK);
    });
}

TEST_F(MainDialogTest, LayoutFollowsTheTemplate)
{
    RunModal(dialog, [this] {
        const QWidget* window = dialog.GetSafeHwnd();
        const auto right = [&](int id) { return dialog.GetDlgItem(id)->GetSafeHwnd()->geometry().right(); };
        // The list, the bar, the button and the Sent edit share their right edge (x + width = 313).
        EXPECT_EQ(right(1000), right(1004));
        EXPECT_EQ(right(1000), right(1005));
        EXPECT_EQ(right(1000), right(1006));
        // The shared right edge lies inside the window, leaving a margin.
        EXPECT_LT(right(1000), window->width());
        // The path edit ends before Browse, which ends before the Sent edit begins.
        EXPECT_LT(right(1001), dialog.GetDlgItem(1002)->GetSafeHwnd()->x());
        EXPECT_LT(right(1002), dialog.GetDlgItem(1006)->GetSafeHwnd()->x());
        EXPECT_LT(dialog.List()->geometry().bottom(), dialog.GetDlgItem(1004)->GetSafeHwnd()->y());
        // Equal minimum and maximum sizes mean the window cannot be resized.
        EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "no sizing border";
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            // A label narrower than its preferred width would cut off its text.
            EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString() << " fits";
        }
        dialog.EndDialog(IDOK);
    });
}

TEST_F(MainDialogTest, PathEditEnablesTheButtonInEveryState)
{
    std::vector<std::pair<QString, bool>> duringRun;
    dialog.onDrain = [&duringRun](ProbeDlg& d) {
        // Three rows means the import pass has reached the second directory; the empty check makes
        // the probe run only once.
        if (d.Rows() == 3 && duringRun.empty()) {
            const QString path = d.PathEdit()->text();
            // Clearing and restoring the path inside the drain shows that Stop follows the edit's
            // text too.
            d.PathEdit()->clear();
            duringRun.emplace_back(d.Label(), d.Button()->isEnabled());
            d.PathEdit()->setText(path);
            duringRun.emplace_back(d.Label(), d.Button()->isEnabled());
        }
    };
    const INT_PTR result = RunModal(dialog, [this] {
        QTest::keyClick(dialog.PathEdit(), Qt::Key_A);
        EXPECT_TRUE(dialog.Button()->isEnabled()) << "one character";
        QTest::keyClick(dialog.PathEdit(), Qt::Key_Backspace);
        EXPECT_FALSE(dialog.Button()->isEnabled()) << "deleted again";
        QTest::keyClick(dialog.PathEdit(), Qt::Key_Space);
        // Any text at all enables the button, a single space included.
        EXPECT_TRUE(dialog.Button()->isEnabled()) << "a blank counts as text";
        dialog.PathEdit()->clear();

        TypePath();
        ClickImport();
        ASSERT_EQ(dialog.Label(), "Close");
        dialog.PathEdit()->clear();
        // Once the run has finished, the Close button follows the edit in the same way.
        EXPECT_FALSE(dialog.Button()->isEnabled()) << "Close while the path is empty";
        QTest::keyClick(dialog.PathEdit(), Qt::Key_X);
        EXPECT_TRUE(dialog.Button()->isEnabled()) << "Close with a path again";
        ClickImport();
    });
    // Stop is disabled while the path is empty and enabled again once it is restored.
    EXPECT_THAT(duringRun, ElementsAre(Pair("Stop", false), Pair("Stop", true)));
    // Close ends the dialog with IDOK.
    EXPECT_EQ(result, IDOK);
}

TEST_F(MainDialogTest, RunFinishesThenCloseEndsTheDialog)
{
    std::vector<std::pair<QString, bool>> seenDuringRun;
    // Every drain of the run records the label and the running flag, so the count and contents of
    // drains can be checked afterwards.
    dialog.onDrain = [&seenDuringRun](ProbeDlg& d) { seenDuringRun.emplace_back(d.Label(), d.m_running); };
    const INT_PTR result = RunModal(dialog, [&] {
        TypePath();
        ClickImport();
        EXPECT_THAT(seenDuringRun, Each(Pair("Stop", true)));
        // 1 + 2 × 18 = 37: one drain before the analysis, then one per entry in each of the two
        // passes.
        EXPECT_EQ(seenDuringRun.size(), 1u + 2 * treeEntries)
            << "a drain before the analysis and one per entry in each pass";
        EXPECT_EQ(dialog.Label(), "Close");
        EXPECT_TRUE(dialog.m_finished);
        EXPECT_FALSE(dialog.m_running);
        EXPECT_TRUE(dialog.Button()->isEnabled());
        EXPECT_TRUE(AllDirectoryRowsDone(dialog)) << ::testing::PrintToString(dialog.RowTexts().size());
        // The analysis row keeps its label with empty progress, and the first directory row is the
        // tree root.
        EXPECT_EQ(dialog.RowTexts()[0], std::pair(std::u16string(u"Analyzing..."), std::u16string()));
        EXPECT_EQ(dialog.RowTexts()[1].first, Utf16(tree.Root()));
        EXPECT_EQ(dialog.BarUpper(), treeEntries);
        // The range is the 18 entries; the position ends at 17, the last index.
        EXPECT_EQ(dialog.BarPosition(), treeEntries - 1);
        // After a finished run the store has been released.
        EXPECT_TRUE(g_folderManager.IsEmpty());
        // Inbox receives m1–m3 only, since x.eml is in Inbox/Old; Sent is written into the store's
        // Sent Items because the Sent edit holds "Sent".
        EXPECT_THAT(store.Messages(*store.FindFolder({u"Inbox"})), ::testing::SizeIs(3));
        EXPECT_THAT(store.Messages(fake::FakeStore::SentItemsId), ::testing::SizeIs(1));
        EXPECT_FALSE(dialog.IsEndingModal());
        ClickImport();
        EXPECT_TRUE(dialog.IsEndingModal()) << "Close ends the dialog";
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_THAT(store.Unbalanced(), ::testing::IsEmpty());
}

TEST_F(MainDialogTest, EnterInTheEditPressesImport)
{
    RunModal(dialog, [this] {
        QTest::keyClick(dialog.PathEdit(), Qt::Key_Return);
        // Enter presses the default button, which does nothing while it is disabled.
        EXPECT_EQ(dialog.Rows(), 0) << "the button is disabled while the path is empty";
        TypePath();
        QTest::keyClick(dialog.PathEdit(), Qt::Key_Return);
        EXPECT_EQ(dialog.Label(), "Close");
        // The third Enter presses Close, which ends the dialog.
        QTest::keyClick(dialog.PathEdit(), Qt::Key_Return);
        EXPECT_TRUE(dialog.IsEndingModal());
    });
}

TEST_F(MainDialogTest, StopDuringTheAnalysisPass)
{
    int totalAtStop = -1;
    dialog.onDrain = [](ProbeDlg& d) {
        // Drain 1 comes before the analysis and drains 2 and on follow its entries, so drain 4
        // falls inside the analysis pass.
        if (d.drains == 4) {
            // The click is posted rather than sent, so the dialog's own pump delivers it as it
            // would a user's press during the run.
            PostClick(d.Button());
        }
    };
    RunModal(dialog, [&] {
        TypePath();
        ClickImport();
        // The entry count reached at the stop, which must be more than 0 and fewer than 18.
        totalAtStop = dialog.m_totalEntries;
        EXPECT_THAT(dialog.RowTexts(), ElementsAre(Pair(u"Analyzing...", u""))) << "the import pass did not run";
        EXPECT_GT(totalAtStop, 0);
        EXPECT_LT(totalAtStop, treeEntries);
        EXPECT_EQ(dialog.BarUpper(), totalAtStop) << "the range counts the entries up to the stop";
        EXPECT_EQ(dialog.BarPosition(), 0);
        EXPECT_EQ(dialog.Label(), "Import");
        EXPECT_FALSE(dialog.m_running);
        EXPECT_FALSE(dialog.m_finished);
        EXPECT_TRUE(g_folderManager.IsEmpty());
        // Only the store's own Sent Items folder exists; no folder was created.
        EXPECT_EQ(store.FolderPaths(), std::vector<std::string>{"Sent Items"}) << "nothing imported";

        // Without the hook the second run goes to its end.
        dialog.onDrain = nullptr;
        ClickImport();
        // The second run starts from a cleared list, so AllDirectoryRowsDone sees exactly five
        // rows.
        EXPECT_TRUE(AllDirectoryRowsDone(dialog)) << "a further press runs again from a cleared list";
        EXPECT_EQ(dialog.Label(), "Close");
        ClickImport();
    });
}

TEST_F(MainDialogTest, StopDuringTheImportPass)
{
    int positionBeforeStop = -1;
    dialog.onDrain = [&positionBeforeStop](ProbeDlg& d) {
        // The guard makes the probe stop only once, at the first drain of the second directory.
        if (d.Rows() == 3 && positionBeforeStop < 0) {
            positionBeforeStop = d.BarPosition();
            PostClick(d.Button());
        }
    };
    RunModal(dialog, [&] {
        TypePath();
        ClickImport();
        const auto rows = dialog.RowTexts();
        ASSERT_EQ(rows.size(), 3u) << "the rows stay as they were";
        EXPECT_EQ(rows[0].first, u"Analyzing...");
        EXPECT_EQ(rows[1].first, Utf16(tree.Root()));
        // The progress text of the stopped directory begins with "(" and is left as it was.
        EXPECT_EQ(rows[2].second.substr(0, 1), u"(") << "the stopped directory keeps its last progress text";
        EXPECT_GT(positionBeforeStop, 0);
        // The position before the stop was above 0, and the stop sets it back to 0.
        EXPECT_EQ(dialog.BarPosition(), 0) << "the bar goes back to 0 after a stop";
        EXPECT_EQ(dialog.BarUpper(), treeEntries);
        EXPECT_EQ(dialog.Label(), "Import");
        EXPECT_TRUE(dialog.Button()->isEnabled());
        EXPECT_FALSE(dialog.m_running);
        EXPECT_FALSE(dialog.m_finished);
        EXPECT_TRUE(g_folderManager.IsEmpty());
        QTest::keyClick(dialog.PathEdit(), Qt::Key_Escape);
    });
    EXPECT_THAT(store.Unbalanced(), ::testing::IsEmpty());
}

TEST_F(MainDialogTest, DialogKeysDoNothingDuringARun)
{
    dialog.onDrain = [](ProbeDlg& d) {
        // Keys are posted on every other drain while three rows are shown, so they reach the edit
        // during several pumps.
        if (d.Rows() == 3 && d.drains % 2 == 0) {
            d.PathEdit()->setFocus();
            PostKey(d.PathEdit(), Qt::Key_Escape);
            PostKey(d.PathEdit(), Qt::Key_Return);
            PostKey(d.PathEdit(), Qt::Key_Tab);
        }
    };
    const INT_PTR result = RunModal(dialog, [this] {
        TypePath();
        ClickImport();
        EXPECT_FALSE(dialog.IsEndingModal()) << "Escape during the run did not end the dialog";
        // A Close label means the run ended normally, so Enter never pressed Stop.
        EXPECT_EQ(dialog.Label(), "Close") << "Enter during the run did not press Stop";
        EXPECT_EQ(dialog.GetSafeHwnd()->focusWidget(), dialog.PathEdit()) << "Tab during the run did not move";
        QTest::keyClick(dialog.PathEdit(), Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(MainDialogTest, CloseRequestDuringARunEndsTheDialogOnceTheRunHasReturned)
{
    bool closeRequested = false;
    std::vector<bool> shownAfterRequest;
    dialog.onDrain = [&](ProbeDlg& d) {
        if (closeRequested) {
            // After the request, each drain records whether the dialog is still shown.
            shownAfterRequest.push_back(d.GetSafeHwnd()->isVisible());
        } else if (d.Rows() == 3) {
            // The close event is posted, so the dialog's pump receives it partway through the run.
            QCoreApplication::postEvent(d.GetSafeHwnd(), new QCloseEvent());
            closeRequested = true;
        }
    };
    const INT_PTR result = RunModal(dialog, [this] {
        TypePath();
        ClickImport();
        // The close request does not stop the run; the run goes on to its end.
        EXPECT_TRUE(AllDirectoryRowsDone(dialog)) << "the close request is no Stop: the run went on to its end";
        EXPECT_TRUE(dialog.IsEndingModal());
    });
    // Closing ends the dialog with IDCANCEL once the run has returned.
    EXPECT_EQ(result, IDCANCEL);
    ASSERT_FALSE(shownAfterRequest.empty());
    // The dialog stays shown through every drain after the request.
    EXPECT_THAT(shownAfterRequest, Each(true));
}

TEST_F(MainDialogTest, AboutBoxFromTheSystemMenuSuspendsTheRun)
{
    int drainsWhenOpened = -1;
    int drainsWhenClosing = -1;
    bool menuRequested = false;
    dialog.onDrain = [&menuRequested](ProbeDlg& d) {
        if (d.Rows() == 3 && !menuRequested) {
            // Alt+Space posted to the edit opens the system menu, which the scenario then answers.
            PostKey(d.PathEdit(), Qt::Key_Space, Qt::AltModifier);
            menuRequested = true;
        }
    };
    Scenario scenario({
        {"choose About", [] { return QApplication::activePopupWidget() != nullptr; },
         [] { ChooseFromPopup(QStringLiteral("&About Vellumir ...")); }},
        {"close the About box", [] { return FindWindow(QStringLiteral("About Vellumir")) != nullptr; },
         [&] {
             // The drain count is read before and after 30 ms of event processing while the About
             // box is open.
             drainsWhenOpened = dialog.drains;
             ProcessEventsFor(std::chrono::milliseconds(30));
             drainsWhenClosing = dialog.drains;
             EXPECT_TRUE(dialog.m_running);
             QWidget* about = FindWindow(QStringLiteral("About Vellumir"));
             QTest::mouseClick(FindChildWithText(about, QStringLiteral("OK")), Qt::LeftButton);
         }},
    });
    RunModal(dialog, [&] {
        TypePath();
        ClickImport();
        EXPECT_TRUE(scenario.Done()) << ::testing::PrintToString(scenario.Pending());
        // Equal counts show that no drain ran while the About box was open.
        EXPECT_EQ(drainsWhenClosing, drainsWhenOpened) << "the run waits while the About box is open";
        EXPECT_TRUE(AllDirectoryRowsDone(dialog)) << "and resumes to its end when it closes";
        EXPECT_EQ(dialog.Label(), "Close");
        ClickImport();
    });
}

TEST_F(MainDialogTest, AboutBoxFromARightClickOutsideARun)
{
    Scenario scenario({
        {"choose About", [] { return QApplication::activePopupWidget() != nullptr; },
         [] { ChooseFromPopup(QStringLiteral("&About Vellumir ...")); }},
        {"Escape closes the About box", [] { return FindWindow(QStringLiteral("About Vellumir")) != nullptr; },
         [] { QTest::keyClick(FindWindow(QStringLiteral("About Vellumir")), Qt::Key_Escape); }},
    });
    const INT_PTR result = RunModal(dialog, [&] {
        // Outside a run, a right-click opens the same system menu.
        QTest::mouseClick(dialog.GetSafeHwnd(), Qt::RightButton, {}, QPoint(3, 3));
        EXPECT_TRUE(scenario.Done()) << ::testing::PrintToString(scenario.Pending());
        // Escape closed only the About box and left the main dialog open.
        EXPECT_FALSE(dialog.IsEndingModal()) << "Escape closed only the About box";
        QTest::keyClick(dialog.PathEdit(), Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(MainDialogTest, BrowseWritesThePickedFolderIntoThePath)
{
    struct Case {
        const char* name;
        std::optional<std::u16string> picked;
        QString pathAfter;
        bool enabledAfter;
    };
    // A slash plus MAX_PATH letters is one character longer than MAX_PATH.
    const std::u16string tooLong = u"/" + std::u16string(MAX_PATH, u'd');
    const Case cases[] = {
        {"picked", u"/home/user/Plendrix export", QStringLiteral("/home/user/Plendrix export"), true},
        {"cancelled", std::nullopt, QString(), false},
        {"no path that fits MAX_PATH", tooLong, QString(), false},
    };
    for (const Case& c : cases) {
        // A fresh dialog for each case, so a path set by an earlier case does not carry over.
        ProbeDlg browsing;
        std::vector<std::u16string> titles;
        // The picker is replaced for this loop pass; it records the title it was asked with and
        // returns the case's value.
        const ScopedDesktopServices desktop({.pickFolder = [&](const std::u16string& title) {
            titles.push_back(title);
            return c.picked;
        }});
        RunModal(browsing, [&] {
            QTest::mouseClick(FindChildWithText(browsing.GetSafeHwnd(), QStringLiteral("Browse")), Qt::LeftButton);
            EXPECT_EQ(browsing.PathEdit()->text(), c.pathAfter) << c.name;
            EXPECT_EQ(browsing.Button()->isEnabled(), c.enabledAfter) << c.name;
            browsing.EndDialog(IDCANCEL);
        });
        // Each case opens the picker exactly once, with this title.
        EXPECT_EQ(titles, std::vector<std::u16string>{u"Pick a Directory"}) << c.name;
    }
}

TEST_F(MainDialogTest, TooltipsAreRelayedOutsideARunOnly)
{
    bool tipDuringRun = false;
    dialog.onDrain = [&tipDuringRun](ProbeDlg& d) {
        if (d.Rows() == 3 && d.drains % 2 == 0) {
            // Inside the drain, as the window system would deliver it: a move Qt takes for the
            // user's and times a tip for.
            QWidget* sentEdit = d.SentEdit();
            // The zero-delay timer runs the move from the event processing inside the drain
            // instead of at once.
            QTimer::singleShot(0, sentEdit, [sentEdit] { QTest::mouseMove(sentEdit); });
        }
        // Records whether a tip was visible at any drain of the run.
        tipDuringRun = tipDuringRun || QToolTip::isVisible();
    };
    RunModal(dialog, [&] {
        // Qt shows tips on the active window only; an X server activates the dialog once it is mapped.
        ASSERT_TRUE(WaitUntil([this] { return QApplication::activeWindow() == dialog.GetSafeHwnd(); }));
        // The relay learns of the mouse resting over a tool and shows its tip after the delay.
        QTest::mouseMove(dialog.PathEdit());
        EXPECT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }, std::chrono::seconds(3)));
        EXPECT_EQ(QToolTip::text(), "Select the path specified in the bottom edit in Plendrix application");
        QTest::mouseMove(dialog.GetSafeHwnd(), QPoint(2, 2));
        EXPECT_TRUE(WaitUntil([] { return !QToolTip::isVisible(); }, std::chrono::seconds(3)))
            << "leaving the tools hides the tip";

        // During the run, mouse moves over the Sent edit reach it but not the relay.
        TypePath();
        ClickImport();
        // The 700 ms of events lets any tip timer started by the moves during the run fire, if one
        // was started.
        ProcessEventsFor(std::chrono::milliseconds(700));
        EXPECT_FALSE(tipDuringRun);
        EXPECT_FALSE(QToolTip::isVisible());
        ClickImport();
    });
}

struct FailureCase {
    // Its text is used as the name of the instantiated test.
    const char* name;  // the test's name
    HRESULT hr;
    // The text the fake store reports with the failure; none leaves the dialog to build its own
    // text.
    std::optional<std::u16string> description;
    // The text expected in both the message box and the log line.
    std::string shown;
};

class FailedRunTest : public MainDialogTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedRunTest, FailedRunIsShownAndTheDialogIsIdleAgain)
{
    const FailureCase& c = GetParam();
    // The second message fails: by then the list has rows.
    store.Fail({"CreateMessage", c.hr, 2, c.description});
    std::vector<std::pair<std::u16string, UINT>> boxes;
    std::vector<std::pair<std::u16string, std::u16string>> rowsWhileBoxShown;
    const ScopedDesktopServices desktop(
        {.messageBox = [&](const std::u16string& text, const std::u16string&, UINT type) {
            boxes.emplace_back(text, type);
            // The rows are saved at the moment the box is shown, to be compared with the rows
            // after the run.
            rowsWhileBoxShown = dialog.RowTexts();
            // The box's answer is fixed at OK, so nothing waits for a user.
            return IDOK;
        }});
    std::string log;
    RunModal(dialog, [&] {
        TypePath();
        {
            // Standard output is captured only around the failing run, so the log holds its lines.
            const StdoutCapture capture;
            ClickImport();
            log = capture.Text();
        }
        EXPECT_EQ(dialog.Label(), "Import");
        EXPECT_FALSE(dialog.m_running);
        EXPECT_FALSE(dialog.m_finished);
        EXPECT_TRUE(dialog.Button()->isEnabled());
        EXPECT_EQ(dialog.BarPosition(), 0);
        EXPECT_TRUE(g_folderManager.IsEmpty()) << "the store is released";
        EXPECT_GE(dialog.Rows(), 2) << "the rows are kept";
        // The rows are left as they were when the error was shown.
        EXPECT_EQ(dialog.RowTexts(), rowsWhileBoxShown);

        ClickImport();
        // Each Import first asks an instance of its own whether the store needs a password.
        EXPECT_EQ(store.InstancesCreated(), 4) << "the next run creates its own instance";
        EXPECT_EQ(dialog.Label(), "Close");
        ClickImport();
    });
    // Only the failing run shows a box; the second run succeeds without one.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(QString::fromStdU16String(boxes[0].first).toStdString(), c.shown);
    EXPECT_EQ(boxes[0].second & MB_ICONMASK, MB_ICONERROR);
    // The log line repeats the box's text after "Import failed: ".
    EXPECT_NE(log.find("Import failed: " + c.shown + "\n"), std::string::npos) << log;
    EXPECT_THAT(store.Unbalanced(), ::testing::IsEmpty());
}

// The HresultOnly case has neither a description nor system text, so it expects the HRESULT as
// eight upper-case hexadecimal digits.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailedRunTest,
    ::testing::Values(FailureCase{"Description", E_FAIL, u"The store is full", "The store is full"},
                      // The component writes its descriptions in UTF-16: letters of every script
                      // reach the box and the log as they are, and its line break is dropped.
                      FailureCase{
                          "DescriptionInAnyScript", E_FAIL,
                          u"Cannot open the mail store /home/u/St\u00F6re-\u041F\u0440\u0438\u043C\u0435\u0440\r\n",
                          "Cannot open the mail store /home/u/St\u00F6re-\u041F\u0440\u0438\u043C\u0435\u0440"},
                      // Memory that runs out for one message fails that file alone, not the run.
                      FailureCase{"SystemTextWithoutItsLineBreak", HRESULT_FROM_WIN32(ERROR_DISK_FULL), std::nullopt,
                                  "The disk has no free space left."},
                      FailureCase{"HresultOnly", MakeHResult(0x8004ABCDu), std::nullopt, "0x8004ABCD"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace window_test
