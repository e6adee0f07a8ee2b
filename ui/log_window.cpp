/*
 * Keeps one log window per object, made on the first Show and after that only refilled: Show sets
 * the whole text and shows and raises the window, Append and Replace change the text only while
 * the window still exists, and IsShown asks whether it exists and is visible.
 */
#include "ui/log_window.h"

#include <QFontDatabase>
#include <QVBoxLayout>

namespace {

constexpr int kGap = 8;

}  // namespace

void LogWindow::Show(QWidget* owner, const QStringList& lines, bool activate)
{
    if (owner == nullptr) {
        return;
    }
    if (!m_window) {
        m_window = new QWidget(owner->window(), Qt::Window);  // owned by the dialog's window
        m_window->setWindowTitle(QString::fromLatin1(kTitle));
        m_text = new QPlainTextEdit(m_window);
        m_text->setReadOnly(true);
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
        m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        auto* layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_text);
        const QRect dialog = owner->window()->frameGeometry();
        // Half again as wide as the dialog and as tall: a dialog of 400 by 300 gives 600 by 300,
        // its top left kGap pixels past the dialog's top right corner.
        m_window->resize(dialog.width() * 3 / 2, dialog.height());
        m_window->move(dialog.topRight() + QPoint(kGap, 0));
    }
    m_text->setPlainText(lines.join(QLatin1Char('\n')));
    m_window->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    m_window->show();
    m_window->raise();
    if (activate) {
        m_window->activateWindow();
    }
}

void LogWindow::Append(const QString& line)
{
    if (m_text) {
        m_text->appendPlainText(line);
    }
}

void LogWindow::Replace(const QStringList& lines)
{
    if (m_text) {
        m_text->setPlainText(lines.join(QLatin1Char('\n')));
    }
}

bool LogWindow::IsShown() const { return m_window && m_window->isVisible(); }
