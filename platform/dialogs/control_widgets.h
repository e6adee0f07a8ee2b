// The Qt widgets behind the controls of a dialog template, where a plain Qt widget does not
// behave as the control does.
#pragma once

#include <QPointer>
#include <QProgressBar>
#include <QTreeWidget>
#include <vector>

#include "platform/dialogs/window.h"

// A static text: without SS_NOPREFIX, "&x" underlines x and "&&" shows one ampersand.
class StaticControl : public RawTextControl {
public:
    StaticControl(bool noPrefix, QWidget* parent);

protected:
    void Show(const QString& rawText) override;

private:
    bool m_noPrefix;
};

// A SysLink control: its window text is markup in which each <a>...</a> is a link item.
class LinkControl : public RawTextControl {
public:
    struct Item {
        QString text;
        QString id;
        QString url;
    };

    explicit LinkControl(QWidget* parent);
    std::vector<Item>& Items() { return m_items; }

protected:
    void Show(const QString& markup) override;

private:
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
    // Gives the previous position.
    int SetPosition(int position);

private:
    void Show();

    int m_lower = 0;
    int m_upper = 100;
    int m_position = 0;
};

// The window of a tooltip control. The tips are Qt's, with Qt's timing; this window only keeps
// them to what the relay saw: a tool's tip shows only when the last mouse move over the tool was
// relayed to the control (RelayEvent), and only while the control is active. Never shown itself.
class TipWindow : public QWidget {
public:
    explicit TipWindow(QWidget* parent);

    void AddTool(QWidget* tool, const QString& text);
    void Activate(bool active);
    void Relay(const MSG& msg);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_active = false;
    QPointer<QWidget> m_relayed;  // the window of the mouse move that the relay saw last
    QPointer<QWidget> m_armed;    // the tool whose last mouse move was relayed
};
