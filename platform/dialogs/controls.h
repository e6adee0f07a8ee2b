// The controls the dialogs bind to members: button, edit, list view in report view, progress
// bar, tooltip and SysLink. Each is a CWnd attached to its control's window, with the calls the
// program makes on it.
#pragma once

#include "platform/dialogs/commctrl.h"
#include "platform/dialogs/window.h"

// A push button or a radio button; the check calls concern a radio button.
class CButton : public CWnd {
public:
    // BST_CHECKED or BST_UNCHECKED.
    int GetCheck() const;
    void SetCheck(int check);
};

class CEdit : public CWnd {
public:
    BOOL SetReadOnly(BOOL readOnly = TRUE);
};

// A list view in report view: rows (items) with texts in columns (sub-items).
class CListCtrl : public CWnd {
public:
    // Gives the new column's index, -1 on failure.
    int InsertColumn(int column, LPCWSTR heading, int format = LVCFMT_LEFT, int width = -1);
    // Inserts a row with its column-0 text at index item (at the end when item is past it);
    // gives its index, -1 on failure.
    int InsertItem(int item, LPCWSTR text);
    BOOL SetItemText(int item, int subItem, LPCWSTR text);
    BOOL DeleteAllItems();
};

// A progress bar: its position stays inside its range.
class CProgressCtrl : public CWnd {
public:
    void SetRange32(int lower, int upper);
    // Gives the previous position.
    int SetPos(int position);
};

// A tooltip that shows a text for each tool window while the mouse rests over it. It learns of
// the mouse only through RelayEvent.
class CToolTipCtrl : public CWnd {
public:
    // Makes the tooltip window, owned by parent's window.
    BOOL Create(CWnd* parent, DWORD style = 0);
    // A tool identified by its window, covering all of it.
    BOOL AddTool(CWnd* window, LPCWSTR text);
    void Activate(BOOL activate);
    void RelayEvent(MSG* msg);
};

// A SysLink control: text with links written as <a>...</a>; each link is an item, numbered
// from 0, that can carry an address. A click on a link notifies the parent with NM_CLICK.
class CLinkCtrl : public CWnd {
public:
    // FALSE, setting nothing, when there is no such item or url has L_MAX_URL_LENGTH characters
    // or more.
    BOOL SetItemUrl(int link, LPCWSTR url);
};
