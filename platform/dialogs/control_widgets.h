// The Qt widgets behind the controls of a dialog template, where a plain Qt widget does not
// behave as the control does.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>
#include <vector>

#include "platform/dialogs/winuser.h"

// A static text: without SS_NOPREFIX, "&x" underlines x and "&&" shows one ampersand.
class StaticControl : public QLabel {
public:
    StaticControl(bool noPrefix, QWidget* parent);
    void SetRawText(const QString& text);
    const QString& RawText() const { return m_rawText; }

private:
    bool m_noPrefix;
    QString m_rawText;
};

// A SysLink control: its window text is markup in which each <a>...</a> is a link item.
class LinkControl : public QLabel {
public:
    struct Item {
        QString text;
        QString id;
        QString url;
    };

    explicit LinkControl(QWidget* parent);
    void SetMarkup(const QString& markup);
    const QString& Markup() const { return m_markup; }
    std::vector<Item>& Items() { return m_items; }

private:
    QString m_markup;
    std::vector<Item> m_items;
};

class ListControl : public QTreeWidget {
public:
    explicit ListControl(QWidget* parent);
};

// A progress bar keeping the control's own range and position: the position is clamped into
// the range, and an empty range shows an empty bar (Qt would show a busy indicator).
class ProgressControl : public QProgressBar {
public:
    explicit ProgressControl(QWidget* parent);
    void SetRange(int lower, int upper);
    int SetPosition(int position);
    int Lower() const { return m_lower; }
    int Upper() const { return m_upper; }
    int Position() const { return m_position; }

private:
    void Show();

    int m_lower = 0;
    int m_upper = 100;
    int m_position = 0;
};

// The window of a tooltip control: its tools and the timer that shows a tip once the mouse has
// rested over a tool. Never shown itself; the tip is Qt's tooltip.
class TipWindow : public QWidget {
public:
    explicit TipWindow(QWidget* parent);
    ~TipWindow() override;

    void AddTool(QWidget* tool, const QString& text);
    void Activate(bool active);
    void Relay(const MSG& msg);
    int ToolCount() const { return static_cast<int>(m_tools.size()); }
    QString ToolText(const QWidget* tool) const;

private:
    struct Tool {
        QPointer<QWidget> window;
        QString text;
    };

    const Tool* FindTool(const QWidget* window) const;
    void ShowTip();
    void HideTip();

    std::vector<Tool> m_tools;
    bool m_active = false;
    QPointer<QWidget> m_current;
    QTimer m_initialDelay;
};
