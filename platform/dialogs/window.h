// CWnd, the class library's window object, and CMenu.
//
// A CWnd is attached to at most one window (m_hWnd) and does not own it: a dialog's window is
// owned by its CDialog, a control's window by its dialog window. Messages sent to a CWnd go
// through its message map first, then to the default processing of its kind of window.
#pragma once

#include <string>
#include <vector>

#include "platform/dialogs/gdi.h"
#include "platform/dialogs/message_map.h"

class CDataExchange;

class CMenu {
public:
    struct Item {
        UINT flags;
        UINT_PTR id;
        std::u16string text;
    };

    BOOL AppendMenuW(UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr);
    int GetMenuItemCount() const { return static_cast<int>(m_items.size()); }
    const std::vector<Item>& Items() const { return m_items; }

private:
    std::vector<Item> m_items;
};

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;

    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    // The CWnd attached to a window: the object bound to it (DDX_Control, SubclassDlgItem), else
    // a temporary one that lives as long as the window. Null for null.
    static CWnd* FromHandle(HWND window);

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    void SetWindowTextW(LPCWSTR text);
    int GetWindowTextW(LPWSTR buffer, int bufferMax) const;
    int GetWindowTextLengthW() const;
    std::u16string GetWindowText() const;

    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    void GetClientRect(LPRECT rect) const;
    int GetDlgCtrlID() const;
    CWnd* GetDlgItem(int id) const;

    // The window's own system menu, made with its Close item on first use; null for a window
    // that has none (no WS_SYSMENU).
    CMenu* GetSystemMenu(BOOL revert);
    HICON SetIcon(HICON icon, BOOL big);
    HICON GetIcon(BOOL big) const;

    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    // Forgets the window without touching it.
    HWND Detach();

    // Called with each input message that a modal loop takes for this window, before it is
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
