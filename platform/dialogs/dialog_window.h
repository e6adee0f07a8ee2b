// The top-level widget of a dialog: made from its template, it creates the controls and enters
// them in the module's handle map, turns their Qt signals into the notifications its owner's
// message map routes, and carries the dialog's system menu and icons. The dialog keys (Tab,
// Enter, Escape) are QDialog's, and act only while the owner's modal loop is the innermost loop.
#pragma once

#include <QDialog>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/dialogs/resources.h"
#include "platform/dialogs/window.h"

class DialogWindow : public QDialog, public WindowFrame {
public:
    struct Control {
        QWidget* widget;
        const DialogControlTemplate* item;
    };

    // Throws std::invalid_argument for a control class it cannot make (IsSupportedControlClass).
    DialogWindow(CWnd& owner, const DialogTemplate& dialog, QWidget* ownerWindow);
    ~DialogWindow() override;

    // In template order.
    const std::vector<Control>& Controls() const { return m_controls; }
    // Gives the focus to the first control that Tab reaches.
    void FocusFirstTabStop();
    // The dialog manager's cancel: IDCANCEL to the owner, unless an IDCANCEL control is disabled.
    void SendCancel();

    CMenu* SystemMenu() override;
    void ResetSystemMenu() override;
    void OpenSystemMenu(const QPoint& globalPosition) override;
    HICON Icon(bool big) const override { return m_icons[big ? 1 : 0]; }
    HICON SetIcon(HICON icon, bool big) override;

    // Escape, through QDialog.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* CreateControl(const DialogControlTemplate& item);
    QWidget* ControlWidget(int id) const;
    bool TakesDialogKeys() const;
    void Notify(QWidget* control, UINT code);
    void NotifyLinkClick(QWidget* control, int link);

    CWnd& m_owner;
    DWORD m_style;
    QSize m_baseUnits;
    std::vector<Control> m_controls;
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
