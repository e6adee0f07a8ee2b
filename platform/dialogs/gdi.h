// Drawing: brushes and device contexts over QPainter.
#pragma once

#include <memory>

#include "platform/dialogs/winuser.h"

// A GDI brush. The CBrush owns it and deletes it when it is destroyed or made again.
class CBrush {
public:
    CBrush();
    ~CBrush();
    CBrush(const CBrush&) = delete;
    CBrush& operator=(const CBrush&) = delete;

    BOOL CreateSolidBrush(COLORREF color);
    operator HBRUSH() const { return m_brush.get(); }

private:
    std::unique_ptr<QBrush> m_brush;
};

// A device context: a painter on a window while it paints, or no painter at all where a window
// is only asked how it wants to be drawn (WM_CTLCOLOR*).
class CDC {
public:
    explicit CDC(HDC dc = nullptr) : m_hDC(dc) {}
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    virtual ~CDC() = default;

    HDC GetSafeHdc() const { return m_hDC; }
    // Draws the icon at its standard size (SM_CXICON x SM_CYICON) with its top-left at x, y.
    BOOL DrawIcon(int x, int y, HICON icon);

protected:
    HDC m_hDC;
};
