// The log window: the lines of the current or last run in a read-only text that can be selected
// and copied, in a window of its own beside the main dialog.
//
// The window belongs to the dialog's window (it goes when that goes), so this object only
// refers to it; it is made when first shown.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class LogWindow {
public:
    static constexpr const char* kTitle = "Vellumir Log";

    // Shows lines beside owner, raised; activate: also take the focus (the user asked for it),
    // else leave it where it is (a run opened it).
    void Show(QWidget* owner, const QStringList& lines, bool activate);
    // Adds a line, or shows these lines instead, while the window is there.
    void Append(const QString& line);
    void Replace(const QStringList& lines);
    bool IsShown() const;

private:
    QPointer<QWidget> m_window;
    QPointer<QPlainTextEdit> m_text;
};
