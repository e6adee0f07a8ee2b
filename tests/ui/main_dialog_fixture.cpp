/*
 * Helpers and fixture steps that drive the main dialog the way a user would, for the tests built
 * on MainDialogTest. ProbeDlg wraps the dialog so that each message pump first bumps a drain
 * counter and runs an optional per-test hook. Tests use this hook to act at a chosen point in a
 * run. The fixture registers the common control classes, builds a small tree of mail files and
 * then types its root into the path edit and clicks the button. The menu helper registers a
 * Scenario before the right-click so the popup is answered while it is open.
 */
#include <QApplication>
#include <QMenu>
#include <QTest>

#include "platform/dialogs/commctrl.h"
#include "tests/ui/main_dialog_test.h"

namespace window_test {

QPlainTextEdit* LogText()
{
    QWidget* window = FindWindow(kLogTitle);
    // Null when no window with the log title is open, so callers can check whether the log is
    // shown.
    return window != nullptr ? window->findChild<QPlainTextEdit*>() : nullptr;
}

void ChooseFromSystemMenu(ProbeDlg& dialog, const QString& text)
{
    // The entry text is compared exactly, so callers pass it as the menu holds it, mnemonic
    // ampersand included.
    Scenario scenario({{"choose " + text.toStdString(), [] { return QApplication::activePopupWidget() != nullptr; },
                        [text] {
                            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                            for (QAction* action : popup->actions()) {
                                if (action->text() == text) {
                                    QTest::mouseClick(popup, Qt::LeftButton, {},
                                                      popup->actionGeometry(action).center());
                                    return;
                                }
                            }
                            // The failure is recorded without returning early, and the popup is
                            // closed so it does not stay open and block the test.
                            ADD_FAILURE() << "no menu entry " << text.toStdString();
                            popup->close();
                        }}});
    // The right-click at (3, 3) opens the system menu; the scenario was set up first because it is
    // what picks the entry.
    QTest::mouseClick(dialog.GetSafeHwnd(), Qt::RightButton, {}, QPoint(3, 3));
    EXPECT_TRUE(scenario.Done()) << ::testing::PrintToString(scenario.Pending());
}

std::vector<std::pair<std::u16string, std::u16string>> ProbeDlg::RowTexts() const
{
    std::vector<std::pair<std::u16string, std::u16string>> rows;
    for (int row = 0; row < Rows(); ++row) {
        const QTreeWidgetItem* item = List()->topLevelItem(row);
        // Column 0 holds the directory and column 1 its progress; both are turned into UTF-16 so
        // tests can compare them with u"" literals.
        rows.emplace_back(item->text(0).toStdU16String(), item->text(1).toStdU16String());
    }
    return rows;
}

void ProbeDlg::PumpMessages()
{
    // The counter increases on every pump, so hooks can pick a pump by its number.
    ++drains;
    if (onDrain) {
        // The hook runs before the base pump, so events it posts, such as a click on Stop, are
        // handled within this same pump.
        onDrain(*this);
    }
    CVellumirDlg::PumpMessages();
}

void MainDialogTest::SetUp()
{
    // The common control classes are registered before any test creates the dialog from its
    // template.
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&classes);
    MakeTree();
}

void MainDialogTest::MakeTree()
{
    tree.File("a.eml", "Subject: a\r\n\r\nA\r\n");
    tree.File("b.eml", "Subject: b\r\n\r\nB\r\n");
    // With a.eml and b.eml this gives seven messages: three in Inbox, one in Inbox/Old and one in
    // Sent.
    for (const char* name : {"Inbox/m1.eml", "Inbox/m2.eml", "Inbox/m3.eml", "Inbox/Old/x.eml", "Sent/s.eml"}) {
        tree.File(name, std::string("Subject: ") + name + "\r\n\r\nbody\r\n");
    }
}

// Keys are typed one by one, so the edit reports each change as it would for a user.
void MainDialogTest::TypePath() { QTest::keyClicks(dialog.PathEdit(), QString::fromStdString(tree.Root())); }

// The tests read the run's outcome as soon as this returns.
void MainDialogTest::ClickImport() const { QTest::mouseClick(dialog.Button(), Qt::LeftButton); }

}  // namespace window_test
