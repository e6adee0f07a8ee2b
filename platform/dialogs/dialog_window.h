// The top-level widget of a dialog: made from its template, it creates the controls, turns
// their Qt signals into the notifications the dialog's message map routes, keeps the CWnd
// objects attached to its controls and carries the dialog's own system menu.
#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dialogs/resources.h"
#include "platform/dialogs/window.h"

class CDialog;

class DialogWindow : public QWidget {
public:
    struct Control {
        QWidget* widget;
        const DialogControlTemplate* item;
    };

    // Throws std::invalid_argument for a control class it cannot make.
    DialogWindow(CDialog& owner, const DialogTemplate& dialog, QWidget* ownerWindow);
    ~DialogWindow() override;

    CDialog& Owner() const { return m_owner; }
    const std::vector<Control>& Controls() const { return m_controls; }
    QWidget* ControlWidget(int id) const;
    const Control* FindControl(const QWidget* widget) const;

    // Dialog units to pixels with the dialog font's base units.
    QRect MapDialogRect(const QRect& rect) const;
    QSize BaseUnits() const { return m_baseUnits; }

    // The CWnd attached to a control (or to the tooltip window): bound, else a temporary one.
    CWnd* AttachedWnd(QWidget* widget);
    void Bind(QWidget* widget, CWnd* wnd);
    void Unbind(const CWnd* wnd);

    // The system menu (Close and what the dialog appended); null without WS_SYSMENU.
    CMenu* SystemMenu();
    void ResetSystemMenu();
    void OpenSystemMenu(const QPoint& globalPosition);

    HICON Icon(bool big) const { return m_icons[big ? 1 : 0]; }
    HICON SetIcon(HICON icon, bool big);

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Tab belongs to the dialog manager (CDialog::IsDialogMessage), not to Qt.
    bool focusNextPrevChild(bool next) override;

private:
    QWidget* CreateControl(const DialogControlTemplate& item);
    void Notify(QWidget* control, UINT code);
    void NotifyLinkClick(QWidget* control, int link);

    CDialog& m_owner;
    DWORD m_style;
    QSize m_baseUnits;
    std::vector<Control> m_controls;
    std::map<const QWidget*, CWnd*> m_bound;
    std::map<const QWidget*, std::unique_ptr<CWnd>> m_temporary;
    std::optional<CMenu> m_systemMenu;
    HICON m_icons[2] = {nullptr, nullptr};
};

// The dialog font of a template: "MS Shell Dlg" (and "MS Shell Dlg 2") is the desktop's
// sans-serif at the template's point size.
QFont DialogFont(const DialogTemplate& dialog);
// The dialog base units of a font: the average width of the letters A-Z and a-z, rounded, and
// the font's height.
QSize DialogBaseUnits(const QFont& font);

// Whether dialogs can have a control of this window class.
bool IsSupportedControlClass(std::u16string_view windowClass);

// The dialog window that holds widget, or null.
DialogWindow* DialogWindowOf(const QWidget* widget);
