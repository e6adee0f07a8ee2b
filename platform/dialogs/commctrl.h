// The common controls: their window classes, registration and the structures they exchange.
#pragma once

#include "platform/dialogs/winuser.h"

struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};

inline constexpr DWORD ICC_LISTVIEW_CLASSES = 0x0001;
inline constexpr DWORD ICC_TREEVIEW_CLASSES = 0x0002;
inline constexpr DWORD ICC_BAR_CLASSES = 0x0004;  // tool and status bars, trackbar, tooltip
inline constexpr DWORD ICC_TAB_CLASSES = 0x0008;  // tab control, tooltip
inline constexpr DWORD ICC_UPDOWN_CLASS = 0x0010;
inline constexpr DWORD ICC_PROGRESS_CLASS = 0x0020;
inline constexpr DWORD ICC_HOTKEY_CLASS = 0x0040;
inline constexpr DWORD ICC_ANIMATE_CLASS = 0x0080;
inline constexpr DWORD ICC_WIN95_CLASSES = 0x00FF;
inline constexpr DWORD ICC_LINK_CLASS = 0x8000;

// Registers the window classes of the groups named in dwICC for this process. FALSE when dwSize
// is not the structure's size.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// Window class names of the common controls.
inline constexpr const WCHAR* WC_LISTVIEWW = u"SysListView32";
inline constexpr const WCHAR* PROGRESS_CLASSW = u"msctls_progress32";
inline constexpr const WCHAR* TOOLTIPS_CLASSW = u"tooltips_class32";
inline constexpr const WCHAR* WC_LINK = u"SysLink";

// Whether a window class is available to CreateWindow / dialog creation now. The classes of
// user32 ("Button", "Edit", "Static") always are.
bool IsWindowClassRegistered(const WCHAR* className);
// What the class library does for the classes it needs before it creates a dialog.
void RegisterWindowClass(const WCHAR* className);
// Takes a registered class away again; FALSE for a class that was not registered or that
// belongs to user32.
BOOL UnregisterClassW(const WCHAR* className);

// List view.
inline constexpr DWORD LVS_REPORT = 0x0001;
inline constexpr DWORD LVS_SINGLESEL = 0x0004;
inline constexpr DWORD LVS_ALIGNLEFT = 0x0800;
inline constexpr int LVCFMT_LEFT = 0x0000;
inline constexpr int LVCFMT_RIGHT = 0x0001;
inline constexpr int LVCFMT_CENTER = 0x0002;

// SysLink.
inline constexpr int MAX_LINKID_TEXT = 48;
inline constexpr int L_MAX_URL_LENGTH = 2048 + 32 + 4;  // 2084
inline constexpr UINT LIF_ITEMINDEX = 0x1;
inline constexpr UINT LIF_ITEMID = 0x4;
inline constexpr UINT LIF_URL = 0x8;

struct LITEM {
    UINT mask;
    int iLink;
    UINT state;
    UINT stateMask;
    WCHAR szID[MAX_LINKID_TEXT];
    WCHAR szUrl[L_MAX_URL_LENGTH];
};
using PLITEM = LITEM*;

struct NMLINK {
    NMHDR hdr;
    LITEM item;
};
using PNMLINK = NMLINK*;
