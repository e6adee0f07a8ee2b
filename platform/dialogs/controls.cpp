/*
 * Gives the MFC-style control classes their behaviour on the Qt widget that m_hWnd holds. Each
 * method casts the window to the widget it expects. When the window is not that widget, or is
 * null, the method changes nothing and returns its failure value (FALSE, -1, 0 or unchecked).
 */
#include "platform/dialogs/controls.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLineEdit>
#include <algorithm>

#include "platform/dialogs/control_widgets.h"

namespace {

// A null text becomes an empty string.
QString ToQString(LPCWSTR text) { return text == nullptr ? QString() : QString::fromUtf16(text); }

// Only the low two bits choose the alignment, so a format of 0x0001 gives right and 0x0003 falls
// to left. Every heading is centred vertically.
Qt::Alignment ColumnAlignment(int format)
{
    switch (format & 0x3) {
    case LVCFMT_RIGHT:
        return Qt::AlignRight | Qt::AlignVCenter;
    case LVCFMT_CENTER:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// dynamic_cast gives null when the window is some other widget, and the callers take that as
// failure.
template <class Widget>
Widget* As(HWND window)
{
    return dynamic_cast<Widget*>(window);
}

}  // namespace

int CButton::GetCheck() const
{
    const auto* button = As<QAbstractButton>(m_hWnd);
    return button != nullptr && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int check)
{
    // Only BST_CHECKED checks the button; any other value unchecks it. Buttons that cannot be
    // checked are left alone.
    if (auto* button = As<QAbstractButton>(m_hWnd); button != nullptr && button->isCheckable()) {
        button->setChecked(check == BST_CHECKED);
    }
}

BOOL CEdit::SetReadOnly(BOOL readOnly)
{
    auto* edit = As<QLineEdit>(m_hWnd);
    if (edit == nullptr) {
        return FALSE;
    }
    edit->setReadOnly(readOnly != FALSE);
    return TRUE;
}

int CListCtrl::InsertColumn(int column, LPCWSTR heading, int format, int width)
{
    auto* list = As<ListControl>(m_hWnd);
    if (list == nullptr || column < 0) {
        return -1;
    }
    const int count = list->columnCount();
    // A column past the end is appended, so inserting at 7 into three columns gives index 3.
    const int index = std::min(column, count);
    QTreeWidgetItem* header = list->headerItem();
    // Existing columns move one place to the right.
    list->setColumnCount(count + 1);
    // setColumnCount adds the new column at the end, so headings, alignments and widths are copied
    // one place right, starting from the back. With three columns and index 1, column 3 takes 2's,
    // then 2 takes 1's, and 1 gets the new heading.
    for (int moved = count; moved > index; --moved) {
        header->setText(moved, header->text(moved - 1));
        header->setTextAlignment(moved, Qt::Alignment(header->textAlignment(moved - 1)));
        list->setColumnWidth(moved, list->columnWidth(moved - 1));
    }
    header->setText(index, ToQString(heading));
    header->setTextAlignment(index, ColumnAlignment(format));
    // A negative width leaves the new column at Qt's default width.
    if (width >= 0) {
        list->setColumnWidth(index, width);
    }
    return index;
}

int CListCtrl::InsertItem(int item, LPCWSTR text)
{
    auto* list = As<ListControl>(m_hWnd);
    if (list == nullptr || item < 0) {
        return -1;
    }
    // An index past the last row appends, and the position actually used is returned.
    const int index = std::min(item, list->topLevelItemCount());
    auto* row = new QTreeWidgetItem();
    row->setText(0, ToQString(text));
    list->insertTopLevelItem(index, row);
    return index;
}

BOOL CListCtrl::SetItemText(int item, int subItem, LPCWSTR text)
{
    auto* list = As<ListControl>(m_hWnd);
    // topLevelItem gives null for an index out of range, negative ones included, so such rows fail
    // here.
    QTreeWidgetItem* row = list == nullptr ? nullptr : list->topLevelItem(item);
    if (row == nullptr || subItem < 0 || subItem >= list->columnCount()) {
        return FALSE;
    }
    row->setText(subItem, ToQString(text));
    return TRUE;
}

BOOL CListCtrl::DeleteAllItems()
{
    auto* list = As<ListControl>(m_hWnd);
    if (list == nullptr) {
        return FALSE;
    }
    // Only the rows go; the header's columns stay.
    list->clear();
    return TRUE;
}

void CProgressCtrl::SetRange32(int lower, int upper)
{
    if (auto* bar = As<ProgressControl>(m_hWnd)) {
        bar->SetRange(lower, upper);
    }
}

int CProgressCtrl::SetPos(int position)
{
    auto* bar = As<ProgressControl>(m_hWnd);
    // Gives 0 when the window is not a progress bar; otherwise the position before the change.
    return bar == nullptr ? 0 : bar->SetPosition(position);
}

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD)
{
    // Fails when the parent has no window yet, or when this control already has one. The style
    // flags are ignored.
    if (parent == nullptr || parent->GetSafeHwnd() == nullptr || m_hWnd != nullptr) {
        return FALSE;
    }
    return Attach(new TipWindow(parent->GetSafeHwnd()));
}

BOOL CToolTipCtrl::AddTool(CWnd* window, LPCWSTR text)
{
    auto* tip = As<TipWindow>(m_hWnd);
    if (tip == nullptr || window == nullptr || window->GetSafeHwnd() == nullptr) {
        return FALSE;
    }
    tip->AddTool(window->GetSafeHwnd(), ToQString(text));
    return TRUE;
}

void CToolTipCtrl::Activate(BOOL activate)
{
    if (auto* tip = As<TipWindow>(m_hWnd)) {
        tip->Activate(activate != FALSE);
    }
}

void CToolTipCtrl::RelayEvent(MSG* msg)
{
    if (auto* tip = As<TipWindow>(m_hWnd); tip != nullptr && msg != nullptr) {
        tip->Relay(*msg);
    }
}

BOOL CLinkCtrl::SetItemUrl(int link, LPCWSTR url)
{
    auto* control = As<LinkControl>(m_hWnd);
    // The link index counts the <a> items in the order LinkControl::Show found them. The URL must
    // fit L_MAX_URL_LENGTH with its terminator, so 2083 characters are accepted and 2084 are
    // refused.
    if (control == nullptr || url == nullptr || link < 0 || static_cast<std::size_t>(link) >= control->Items().size() ||
        std::char_traits<WCHAR>::length(url) >= static_cast<std::size_t>(L_MAX_URL_LENGTH)) {
        return FALSE;
    }
    control->Items()[static_cast<std::size_t>(link)].url = QString::fromUtf16(url);
    return TRUE;
}
