// CWnd, the class library's window object, with what it needs beside it: CMenu, the frame that a
// top-level window offers (system menu, icons), the base of controls whose text is not what they
// show, the data exchange and the paint device context.
//
// A CWnd is attached to at most one window (m_hWnd) and does not own it: a dialog's window is
// owned by its CDialog, a control's window by its dialog window. The module's handle map
// (module_state.h) binds windows to their CWnd objects. Messages sent to a CWnd go through its
// message map first, then to the default processing of its kind of window.
#pragma once

#include <QLabel>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs/gdi.h"
#include "platform/dialogs/message_map.h"

class CMenu {
public:
    struct Item {
        UINT flags;
        UINT_PTR id;
        std::u16string text;
    };

    BOOL AppendMenuW(UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr);
    const std::vector<Item>& Items() const { return m_items; }

private:
    std::vector<Item> m_items;
};

// What a top-level window of the library offers beyond a plain widget: its system menu and icons.
class WindowFrame {
public:
    // The system menu (Close and what was appended), made on first use; null for a window without
    // WS_SYSMENU.
    virtual CMenu* SystemMenu() = 0;
    virtual void ResetSystemMenu() = 0;
    // Shows the system menu at a point of the screen and sends the chosen command.
    virtual void OpenSystemMenu(const QPoint& globalPosition) = 0;
    virtual HICON Icon(bool big) const = 0;
    // Gives the icon it replaces.
    virtual HICON SetIcon(HICON icon, bool big) = 0;

protected:
    ~WindowFrame() = default;
};

// A control whose window text is not what it shows: a static text's "&" prefixes, a link's
// markup. The window text is kept as set.
class RawTextControl : public QLabel {
public:
    using QLabel::QLabel;
    const QString& RawText() const { return m_rawText; }
    void SetRawText(const QString& text);

protected:
    virtual void Show(const QString& rawText) = 0;

private:
    QString m_rawText;
};

class CWnd;

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;

    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    // The CWnd attached to a window of the library: the object bound to it, else a temporary one
    // that lives as long as the window. Null for null and for other windows.
    static CWnd* FromHandle(HWND window);

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    void SetWindowTextW(LPCWSTR text);
    int GetWindowTextW(LPWSTR buffer, int bufferMax) const;
    int GetWindowTextLengthW() const;

    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsIconic() const;
    void GetClientRect(LPRECT rect) const;
    CWnd* GetDlgItem(int id) const;

    // The window's own system menu, made with its Close item on first use; null for a window
    // that has none (no WS_SYSMENU).
    CMenu* GetSystemMenu(BOOL revert);
    HICON SetIcon(HICON icon, BOOL big);
    HICON GetIcon(BOOL big) const;

    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    // Binds this object to a window that the library made without a template (a tooltip).
    BOOL Attach(HWND window);
    // Forgets the window without touching it.
    HWND Detach();

    // Called with each input message that the modal loop running this window takes, before it is
    // dispatched; TRUE keeps it from being dispatched.
    virtual BOOL PreTranslateMessage(MSG* msg);

    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* dx);

    HWND m_hWnd = nullptr;

protected:
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    void OnSysCommand(UINT commandId, LPARAM lParam);
    void OnPaint();

private:
    std::u16string GetWindowText() const;
    WindowFrame* Frame() const;
};

// The device context of one paint of a window; valid while the window handles WM_PAINT.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;

private:
    std::unique_ptr<QPainter> m_painter;
};

namespace message_map_detail {

template <auto Handler>
LRESULT CallCtlColor(CCmdTarget& target, UINT message, WPARAM wParam, LPARAM lParam)
{
    CDC dc(reinterpret_cast<HDC>(wParam));
    CWnd* control = CWnd::FromHandle(reinterpret_cast<HWND>(lParam));
    return reinterpret_cast<LRESULT>((Target<Handler>(target).*Handler)(&dc, control, message - WM_CTLCOLORMSGBOX));
}

}  // namespace message_map_detail

// Every WM_CTLCOLOR* message: HBRUSH (CDC*, CWnd* control, UINT controlType). A null brush
// leaves the control's colours as they are.
template <auto Handler>
constexpr MessageMapEntry MapCtlColor()
{
    return {WM_CTLCOLOR, 0, 0, &message_map_detail::CallCtlColor<Handler>};
}
