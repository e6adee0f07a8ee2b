#include "platform/dialogs/controls.h"

#include <QHeaderView>
#include <algorithm>

#include "platform/dialogs/control_widgets.h"
#include "platform/dialogs/dialog_window.h"

namespace {

QString ToQString(LPCWSTR text)
{
    return text == nullptr ? QString() : QString::fromUtf16(text);
}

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

template <class Widget>
Widget* As(HWND window)
{
    return dynamic_cast<Widget*>(window);
}

}  // namespace

int CListCtrl::InsertColumn(int column, LPCWSTR heading, int format, int width)
{
    auto* list = As<ListControl>(m_hWnd);
    if (list == nullptr || column < 0) {
        return -1;
    }
    const int count = list->columnCount();
    const int index = std::min(column, count);
    QTreeWidgetItem* header = list->headerItem();
    // Existing columns move one place to the right.
    list->setColumnCount(count + 1);
    for (int moved = count; moved > index; --moved) {
        header->setText(moved, header->text(moved - 1));
        header->setTextAlignment(moved, Qt::Alignment(header->textAlignment(moved - 1)));
        list->setColumnWidth(moved, list->columnWidth(moved - 1));
    }
    header->setText(index, ToQString(heading));
    header->setTextAlignment(index, ColumnAlignment(format));
    if (width >= 0) {
        list->setColumnWidth(index, width);
    }
    return index;
}

int CListCtrl::GetColumnWidth(int column) const
{
    const auto* list = As<ListControl>(m_hWnd);
    return list == nullptr || column < 0 || column >= list->columnCount() ? 0 : list->columnWidth(column);
}

int CListCtrl::InsertItem(int item, LPCWSTR text)
{
    auto* list = As<ListControl>(m_hWnd);
    if (list == nullptr || item < 0) {
        return -1;
    }
    const int index = std::min(item, list->topLevelItemCount());
    auto* row = new QTreeWidgetItem();
    row->setText(0, ToQString(text));
    list->insertTopLevelItem(index, row);
    return index;
}

BOOL CListCtrl::SetItemText(int item, int subItem, LPCWSTR text)
{
    auto* list = As<ListControl>(m_hWnd);
    QTreeWidgetItem* row = list == nullptr ? nullptr : list->topLevelItem(item);
    if (row == nullptr || subItem < 0 || subItem >= list->columnCount()) {
        return FALSE;
    }
    row->setText(subItem, ToQString(text));
    return TRUE;
}

std::u16string CListCtrl::GetItemText(int item, int subItem) const
{
    const auto* list = As<ListControl>(m_hWnd);
    const QTreeWidgetItem* row = list == nullptr ? nullptr : list->topLevelItem(item);
    return row == nullptr ? std::u16string() : row->text(subItem).toStdU16String();
}

int CListCtrl::GetItemCount() const
{
    const auto* list = As<ListControl>(m_hWnd);
    return list == nullptr ? 0 : list->topLevelItemCount();
}

BOOL CListCtrl::DeleteAllItems()
{
    auto* list = As<ListControl>(m_hWnd);
    if (list == nullptr) {
        return FALSE;
    }
    list->clear();
    return TRUE;
}

void CProgressCtrl::SetRange32(int lower, int upper)
{
    if (auto* bar = As<ProgressControl>(m_hWnd)) {
        bar->SetRange(lower, upper);
    }
}

void CProgressCtrl::GetRange(int& lower, int& upper) const
{
    const auto* bar = As<ProgressControl>(m_hWnd);
    lower = bar == nullptr ? 0 : bar->Lower();
    upper = bar == nullptr ? 0 : bar->Upper();
}

int CProgressCtrl::SetPos(int position)
{
    auto* bar = As<ProgressControl>(m_hWnd);
    return bar == nullptr ? 0 : bar->SetPosition(position);
}

int CProgressCtrl::GetPos() const
{
    const auto* bar = As<ProgressControl>(m_hWnd);
    return bar == nullptr ? 0 : bar->Position();
}

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD)
{
    DialogWindow* window = parent == nullptr ? nullptr : dynamic_cast<DialogWindow*>(parent->GetSafeHwnd());
    if (window == nullptr || m_hWnd != nullptr || !IsWindowClassRegistered(TOOLTIPS_CLASSW)) {
        return FALSE;
    }
    auto* tip = new TipWindow(window);
    window->Bind(tip, this);
    m_hWnd = tip;
    return TRUE;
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

int CToolTipCtrl::GetToolCount() const
{
    const auto* tip = As<TipWindow>(m_hWnd);
    return tip == nullptr ? 0 : tip->ToolCount();
}

std::u16string CToolTipCtrl::GetToolText(CWnd* window) const
{
    const auto* tip = As<TipWindow>(m_hWnd);
    if (tip == nullptr || window == nullptr) {
        return {};
    }
    return tip->ToolText(window->GetSafeHwnd()).toStdU16String();
}

BOOL CLinkCtrl::SetItem(PLITEM item)
{
    auto* link = As<LinkControl>(m_hWnd);
    if (link == nullptr || item == nullptr || (item->mask & LIF_ITEMINDEX) == 0 || item->iLink < 0 ||
        static_cast<std::size_t>(item->iLink) >= link->Items().size()) {
        return FALSE;
    }
    LinkControl::Item& target = link->Items()[static_cast<std::size_t>(item->iLink)];
    if ((item->mask & LIF_URL) != 0) {
        target.url = QString::fromUtf16(item->szUrl);
    }
    if ((item->mask & LIF_ITEMID) != 0) {
        target.id = QString::fromUtf16(item->szID);
    }
    return TRUE;
}

BOOL CLinkCtrl::GetItem(PLITEM item) const
{
    auto* link = As<LinkControl>(m_hWnd);
    if (link == nullptr || item == nullptr || (item->mask & LIF_ITEMINDEX) == 0 || item->iLink < 0 ||
        static_cast<std::size_t>(item->iLink) >= link->Items().size()) {
        return FALSE;
    }
    const LinkControl::Item& source = link->Items()[static_cast<std::size_t>(item->iLink)];
    const auto copy = [](const QString& text, WCHAR* buffer, int bufferMax) {
        const auto length = std::min<qsizetype>(text.size(), bufferMax - 1);
        std::copy_n(reinterpret_cast<const WCHAR*>(text.utf16()), length, buffer);
        buffer[length] = u'\0';
    };
    if ((item->mask & LIF_URL) != 0) {
        copy(source.url, item->szUrl, L_MAX_URL_LENGTH);
    }
    if ((item->mask & LIF_ITEMID) != 0) {
        copy(source.id, item->szID, MAX_LINKID_TEXT);
    }
    return TRUE;
}

BOOL CLinkCtrl::SetItemUrl(int link, LPCWSTR url)
{
    if (url == nullptr || std::char_traits<WCHAR>::length(url) >= static_cast<std::size_t>(L_MAX_URL_LENGTH)) {
        return FALSE;
    }
    LITEM item{};
    item.mask = LIF_ITEMINDEX | LIF_URL;
    item.iLink = link;
    std::char_traits<WCHAR>::copy(item.szUrl, url, std::char_traits<WCHAR>::length(url) + 1);
    return SetItem(&item);
}

BOOL CLinkCtrl::GetItemUrl(int link, LPWSTR url, int urlMax) const
{
    if (url == nullptr || urlMax <= 0) {
        return FALSE;
    }
    LITEM item{};
    item.mask = LIF_ITEMINDEX | LIF_URL;
    item.iLink = link;
    if (!GetItem(&item)) {
        return FALSE;
    }
    const auto length = std::min<std::size_t>(std::char_traits<WCHAR>::length(item.szUrl), static_cast<std::size_t>(urlMax - 1));
    std::char_traits<WCHAR>::copy(url, item.szUrl, length);
    url[length] = u'\0';
    return TRUE;
}
