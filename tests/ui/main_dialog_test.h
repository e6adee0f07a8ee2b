// The main dialog on the scripted store: a dialog whose drains can act as a user would in the
// middle of a run, and a fixture with a small exported tree.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_store.h"
#include "tests/support/fixture_tree.h"
#include "tests/platform/dialogs/window_test.h"
#include "ui/vellumir_dlg.h"

namespace window_test {

class ProbeDlg : public CVellumirDlg {
public:
    using CVellumirDlg::m_dirList;
    using CVellumirDlg::m_finished;
    using CVellumirDlg::m_hIcon;
    using CVellumirDlg::m_importButton;
    using CVellumirDlg::m_pathEdit;
    using CVellumirDlg::m_progressBar;
    using CVellumirDlg::m_running;
    using CVellumirDlg::m_sentEdit;
    using CVellumirDlg::SendMessage;

    // Runs at the start of every drain of a run, before the drain takes the queued events.
    std::function<void(ProbeDlg&)> onDrain;
    int drains = 0;

    QPushButton* Button() const { return static_cast<QPushButton*>(m_importButton.GetSafeHwnd()); }
    QLineEdit* PathEdit() const { return static_cast<QLineEdit*>(m_pathEdit.GetSafeHwnd()); }
    QLineEdit* SentEdit() const { return static_cast<QLineEdit*>(m_sentEdit.GetSafeHwnd()); }
    QTreeWidget* List() const { return static_cast<QTreeWidget*>(m_dirList.GetSafeHwnd()); }
    QProgressBar* Bar() const { return static_cast<QProgressBar*>(m_progressBar.GetSafeHwnd()); }
    QString Label() const { return Button()->text(); }
    int Rows() const { return List()->topLevelItemCount(); }
    std::vector<std::pair<std::u16string, std::u16string>> RowTexts() const;
    int BarPosition() const { return Bar()->value(); }
    // The range's upper bound as the bar shows it (only an empty range is shown otherwise).
    int BarUpper() const { return Bar()->maximum(); }

protected:
    void PumpMessages() override;
};

// The title of the window that shows the run's log.
inline const QString kLogTitle = QStringLiteral("Vellumir Log");

// The log window's text, or null while it is not open.
QPlainTextEdit* LogText();

// Opens the dialog's system menu and chooses the entry of this text.
void ChooseFromSystemMenu(ProbeDlg& dialog, const QString& text);

class MainDialogTest : public WindowTest {
protected:
    void SetUp() override;

    // The chosen directory: two files, Inbox with three files and a sub-folder with one, and Sent.
    void MakeTree();
    // Types the tree's path into the path edit, as a user would.
    void TypePath();
    // Clicks Import and returns when the run it starts has returned.
    void ClickImport() const;

    fake::FakeStore store;
    FixtureTree tree;
    ProbeDlg dialog;
};

}  // namespace window_test
