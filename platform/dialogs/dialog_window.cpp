/*
 * Builds the Qt widgets of a dialog from its template and ties them to the message machinery. The
 * constructor sizes the window and each control in dialog units converted through the font's base
 * units, enters the window and every control in the module's handle map, and centres the window on
 * its owner or on the screen. Qt signals, close requests, right clicks and paints are turned into
 * WM_COMMAND, WM_NOTIFY, WM_SYSCOMMAND and WM_PAINT sent to the owning CWnd. Dialog keys reach
 * QDialog only while the owner's modal loop is the innermost one.
 */
#include "platform/dialogs/dialog_window.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <stdexcept>

#include "platform/dialogs/control_widgets.h"
#include "platform/dialogs/controls.h"
#include "platform/dialogs/module_state.h"

namespace {

QString ToQString(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

Qt::WindowFlags WindowFlagsFor(DWORD style, bool owned)
{
    // An owned window becomes a Qt dialog and an unowned one a plain top-level window.
    // CustomizeWindowHint turns off Qt's default decorations, so only the style bits below add a
    // title, a system menu and the boxes.
    Qt::WindowFlags flags = (owned ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint;
    if ((style & WS_CAPTION) != 0) {
        flags |= Qt::WindowTitleHint;
    }
    if ((style & WS_SYSMENU) != 0) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if ((style & WS_MINIMIZEBOX) != 0) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    if ((style & WS_MAXIMIZEBOX) != 0) {
        flags |= Qt::WindowMaximizeButtonHint;
    }
    return flags;
}

Qt::FocusPolicy FocusPolicyFor(const DialogControlTemplate& item)
{
    // Tab stops take focus from both Tab and clicks, statics never take it, and other controls
    // take it only by clicking.
    if ((item.style & WS_TABSTOP) != 0) {
        return Qt::StrongFocus;
    }
    return item.windowClass == u"Static" ? Qt::NoFocus : Qt::ClickFocus;
}

void CopyTruncated(const QString& text, WCHAR* buffer, int bufferMax)
{
    // One slot is kept for the terminator: with bufferMax 5, a 7-character text copies 4
    // characters and then a NUL.
    const auto length = std::min<qsizetype>(text.size(), bufferMax - 1);
    std::copy_n(reinterpret_cast<const WCHAR*>(text.utf16()), length, buffer);
    buffer[length] = u'\0';
}

// What CWnd::FromHandle makes for a control that no member is bound to.
template <class Wnd>
std::shared_ptr<CWnd> MakeTemporary()
{
    return std::make_shared<Wnd>();
}

bool IsEnterKey(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

QFont DialogFont(const DialogTemplate& dialog)
{
    const QString face = ToQString(dialog.typeface);
    QFont font;
    if (face == u"MS Shell Dlg" || face == u"MS Shell Dlg 2") {
        font = QFont(QStringLiteral("Sans Serif"));
        font.setStyleHint(QFont::SansSerif);
    } else {
        font = QFont(face);
    }
    font.setPointSize(dialog.pointSize);
    return font;
}

QSize DialogBaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    // The advance of the 52 letters divided by 26 is twice the average width; adding 1 and halving
    // rounds it. An advance of 364 gives 14, then (14+1)/2 = 7.
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return QSize((letters / 26 + 1) / 2, metrics.height());
}

bool IsSupportedControlClass(std::u16string_view windowClass)
{
    return windowClass == u"Button" || windowClass == u"Edit" || windowClass == u"Static" ||
           windowClass == WC_LISTVIEWW || windowClass == PROGRESS_CLASSW || windowClass == WC_LINK;
}

DialogWindow::DialogWindow(CWnd& owner, const DialogTemplate& dialog, QWidget* ownerWindow)
    : QDialog(nullptr, WindowFlagsFor(dialog.style, ownerWindow != nullptr)), m_owner(owner), m_style(dialog.style)
{
    // Entered in the handle map as a frame with the owner as its permanent CWnd; the destructor
    // removes it together with its children.
    GetModuleState().handles.Add(this, {.frame = this, .permanent = &owner});
    setWindowTitle(ToQString(dialog.caption));
    const QFont font = DialogFont(dialog);
    setFont(font);
    m_baseUnits = DialogBaseUnits(font);
    // Template sizes are in dialog units, 4 per base-unit width and 8 per base-unit height: base
    // units 7x16 and a 200x100 template give a 350x200 client area.
    const QSize client = QSize(MulDiv(dialog.cx, m_baseUnits.width(), 4), MulDiv(dialog.cy, m_baseUnits.height(), 8));
    // Only a sizing frame lets the user resize the window.
    if ((dialog.style & WS_THICKFRAME) != 0) {
        resize(client);
    } else {
        setFixedSize(client);
    }
    for (const DialogControlTemplate& item : dialog.controls) {
        // Each entry keeps a pointer to its template item, so the template must outlive this
        // window.
        m_controls.push_back({CreateControl(item), &item});
    }
    // Centred on the owner's top-level window, else on the screen's available area.
    const QRect area = ownerWindow != nullptr ? ownerWindow->window()->geometry() : screen()->availableGeometry();
    move(area.center() - QPoint(client.width() / 2, client.height() / 2));
    if (ownerWindow != nullptr) {
        // The owner takes no input while its owned dialog runs.
        setWindowModality(Qt::ApplicationModal);
        // winId forces a native window so that windowHandle is not null before the transient
        // parent is set.
        winId();
        windowHandle()->setTransientParent(ownerWindow->window()->windowHandle());
    }
}

DialogWindow::~DialogWindow()
{
    // Each CWnd bound to the window or its controls loses its handle, so a member control is not
    // left pointing at a deleted widget.
    for (CWnd* bound : GetModuleState().handles.RemoveWithChildren(this)) {
        bound->m_hWnd = nullptr;
    }
}

QWidget* DialogWindow::CreateControl(const DialogControlTemplate& item)
{
    const QString text = ToQString(item.text);
    const int x = m_baseUnits.width();
    const int y = m_baseUnits.height();
    // Positions and sizes use the same dialog-unit conversion as the window: x and width over 4, y
    // and height over 8.
    QRect geometry(MulDiv(item.x, x, 4), MulDiv(item.y, y, 8), MulDiv(item.cx, x, 4), MulDiv(item.cy, y, 8));
    QWidget* widget = nullptr;
    // Chooses the class of the temporary CWnd that FromHandle makes for an unbound control; it
    // stays a plain CWnd unless a branch picks a typed one.
    std::shared_ptr<CWnd> (*makeTemporary)() = &MakeTemporary<CWnd>;
    if (item.windowClass == u"Button" && (item.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
        // The radio buttons of a dialog are siblings: checking one unchecks the others.
        auto* radio = new QRadioButton(text, this);
        connect(radio, &QRadioButton::clicked, this, [this, radio] { Notify(radio, BN_CLICKED); });
        widget = radio;
        makeTemporary = &MakeTemporary<CButton>;
    } else if (item.windowClass == u"Button") {
        auto* button = new QPushButton(text, this);
        // Enter presses the focused push button, else the default one: QDialog's rule.
        button->setAutoDefault(true);
        button->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, this, [this, button] { Notify(button, BN_CLICKED); });
        widget = button;
        makeTemporary = &MakeTemporary<CButton>;
    } else if (item.windowClass == u"Edit") {
        auto* edit = new QLineEdit(text, this);
        edit->setFrame((item.style & WS_BORDER) != 0);
        edit->setEchoMode((item.style & ES_PASSWORD) != 0 ? QLineEdit::Password : QLineEdit::Normal);
        edit->setReadOnly((item.style & ES_READONLY) != 0);
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { Notify(edit, EN_CHANGE); });
        widget = edit;
        makeTemporary = &MakeTemporary<CEdit>;
    } else if (item.windowClass == u"Static" && (item.style & SS_TYPEMASK) == SS_BITMAP) {
        auto* picture = new QLabel(this);
        // A missing bitmap leaves an empty picture at the template's size.
        if (const QPixmap* bitmap = LoadBitmapResource(GetModuleState().resources, item.imageId)) {
            picture->setPixmap(*bitmap);
            geometry.setSize(bitmap->size());  // the picture takes its bitmap's size
        }
        widget = picture;
    } else if (item.windowClass == u"Static") {
        auto* label = new StaticControl((item.style & SS_NOPREFIX) != 0, this);
        label->SetRawText(text);
        widget = label;
    } else if (item.windowClass == WC_LISTVIEWW) {
        auto* list = new ListControl(this);
        list->setFrameShape((item.style & WS_BORDER) != 0 ? QFrame::StyledPanel : QFrame::NoFrame);
        list->setSelectionMode((item.style & LVS_SINGLESEL) != 0 ? QAbstractItemView::SingleSelection
                                                                 : QAbstractItemView::ExtendedSelection);
        widget = list;
        makeTemporary = &MakeTemporary<CListCtrl>;
    } else if (item.windowClass == PROGRESS_CLASSW) {
        widget = new ProgressControl(this);
        makeTemporary = &MakeTemporary<CProgressCtrl>;
    } else if (item.windowClass == WC_LINK) {
        auto* link = new LinkControl(this);
        link->SetRawText(text);
        connect(link, &QLabel::linkActivated, this,
                [this, link](const QString& href) { NotifyLinkClick(link, href.toInt()); });
        widget = link;
        makeTemporary = &MakeTemporary<CLinkCtrl>;
    } else {
        // CDialog::CreateDialogWindow checks every class before it constructs the window, so it
        // returns -1 instead of reaching this throw.
        throw std::invalid_argument("dialog control of an unknown window class");
    }
    widget->setGeometry(geometry);
    widget->setFocusPolicy(FocusPolicyFor(item));
    widget->setEnabled((item.style & WS_DISABLED) == 0);
    // A control without WS_VISIBLE in its style starts hidden, and one with WS_DISABLED starts
    // disabled.
    widget->setVisible((item.style & WS_VISIBLE) != 0);
    // The id recorded here is what Notify and NotifyLinkClick read back to build their messages.
    GetModuleState().handles.Add(widget, {.parent = this, .id = item.id, .makeTemporary = makeTemporary});
    return widget;
}

QWidget* DialogWindow::ControlWidget(int id) const
{
    // Searches in template order, so with duplicate ids the first control wins.
    const auto found = std::find_if(m_controls.begin(), m_controls.end(),
                                    [id](const Control& control) { return control.item->id == id; });
    return found == m_controls.end() ? nullptr : found->widget;
}

void DialogWindow::FocusFirstTabStop()
{
    // The base's search, not this class's: the dialog's loop may not run yet.
    QDialog::focusNextPrevChild(true);
}

void DialogWindow::SendCancel()
{
    QWidget* cancel = ControlWidget(IDCANCEL);
    // With no IDCANCEL control, the command is still sent, with a null lParam; a disabled one
    // blocks both Escape and closing.
    if (cancel == nullptr || cancel->isEnabled()) {
        m_owner.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
    }
}

CMenu* DialogWindow::SystemMenu()
{
    if ((m_style & WS_SYSMENU) == 0) {
        return nullptr;
    }
    // Built on first request. ResetSystemMenu drops any changes, so the next call rebuilds the
    // menu with only its default Close item.
    if (!m_systemMenu) {
        m_systemMenu.emplace();
        m_systemMenu->AppendMenuW(MF_STRING, SC_CLOSE, u"&Close\tAlt+F4");
    }
    return &*m_systemMenu;
}

void DialogWindow::ResetSystemMenu() { m_systemMenu.reset(); }

void DialogWindow::OpenSystemMenu(const QPoint& globalPosition)
{
    const CMenu* menu = SystemMenu();
    if (menu == nullptr) {
        return;
    }
    QMenu popup(this);
    for (const CMenu::Item& item : menu->Items()) {
        if ((item.flags & MF_SEPARATOR) != 0) {
            popup.addSeparator();
        } else {
            // Each action carries its command id, which is read back after exec.
            popup.addAction(QString::fromStdU16String(item.text))->setData(QVariant::fromValue<qulonglong>(item.id));
        }
    }
    UINT_PTR command = 0;
    {
        // popup.exec runs an event loop of its own, which is entered as a foreign loop for as long
        // as it runs.
        LoopScope menuLoop(LoopKind::Foreign, nullptr);
        if (const QAction* chosen = popup.exec(globalPosition)) {
            command = chosen->data().toULongLong();
        }
    }
    // A dismissed menu leaves command at 0, and nothing is sent.
    if (command != 0) {
        // lParam packs the screen point as two 16-bit words; a negative coordinate keeps only its
        // low 16 bits.
        m_owner.SendMessage(WM_SYSCOMMAND, command,
                            MAKELPARAM(static_cast<WORD>(globalPosition.x()), static_cast<WORD>(globalPosition.y())));
    }
}

HICON DialogWindow::SetIcon(HICON icon, bool big)
{
    // Slot 1 holds the big icon and slot 0 the small one. The window shows the big icon when one
    // is set, else the small one, else none.
    HICON previous = m_icons[big ? 1 : 0];
    m_icons[big ? 1 : 0] = icon;
    HICON shown = m_icons[1] != nullptr ? m_icons[1] : m_icons[0];
    setWindowIcon(shown != nullptr ? *shown : QIcon());
    return previous;
}

void DialogWindow::reject() { SendCancel(); }

void DialogWindow::closeEvent(QCloseEvent* event)
{
    // Closing is the dialog's decision: the close box and the window manager only ask.
    event->ignore();
    m_owner.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Painting is left to the owner's WM_PAINT handling; QDialog's own paint is not called.
void DialogWindow::paintEvent(QPaintEvent*) { m_owner.SendMessage(WM_PAINT); }

void DialogWindow::mousePressEvent(QMouseEvent* event)
{
    // A right click on the dialog's own surface opens the system menu; other buttons go on to
    // QDialog.
    if (event->button() == Qt::RightButton) {
        OpenSystemMenu(event->globalPosition().toPoint());
        return;
    }
    QDialog::mousePressEvent(event);
}

bool DialogWindow::TakesDialogKeys() const
{
    // Outside its own loop (a run's drain, say) the dialog manager does not see the keys.
    return IsInnermostModalLoopOf(&m_owner);
}

void DialogWindow::keyPressEvent(QKeyEvent* event)
{
    // Outside the owner's loop the key is ignored, so QDialog's Escape and Enter handling does not
    // run.
    if (TakesDialogKeys()) {
        QDialog::keyPressEvent(event);
    } else {
        event->ignore();
    }
}

// Tab and Shift+Tab move the focus only while the dialog takes keys.
bool DialogWindow::focusNextPrevChild(bool next) { return TakesDialogKeys() && QDialog::focusNextPrevChild(next); }

bool DialogWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A push button answers Enter itself; that is a dialog key too.
    if (IsEnterKey(event) && !TakesDialogKeys()) {
        // Returning true drops the Enter press before the button can act on it.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void DialogWindow::Notify(QWidget* control, UINT code)
{
    const CHandleMap::Entry* entry = GetModuleState().handles.Find(control);
    // A control missing from the handle map notifies with id 0.
    const WORD id = entry == nullptr ? 0 : static_cast<WORD>(entry->id);
    // The low word carries the control id and the high word the code; lParam is the control's
    // widget.
    m_owner.SendMessage(WM_COMMAND, MAKEWPARAM(id, static_cast<WORD>(code)), reinterpret_cast<LPARAM>(control));
}

void DialogWindow::NotifyLinkClick(QWidget* control, int link)
{
    auto* linkControl = static_cast<LinkControl*>(control);
    // An index outside the control's items sends nothing.
    if (link < 0 || static_cast<std::size_t>(link) >= linkControl->Items().size()) {
        return;
    }
    const LinkControl::Item& item = linkControl->Items()[static_cast<std::size_t>(link)];
    NMLINK notification{};
    const CHandleMap::Entry* entry = GetModuleState().handles.Find(control);
    // The header holds the sending widget, its control id and NM_CLICK.
    notification.hdr = {control, entry == nullptr ? 0u : static_cast<UINT_PTR>(entry->id), NM_CLICK};
    notification.item.mask = LIF_ITEMINDEX | LIF_ITEMID | LIF_URL;
    notification.item.iLink = link;
    // The ID and the URL are cut to fit their fixed buffers.
    CopyTruncated(item.id, notification.item.szID, MAX_LINKID_TEXT);
    CopyTruncated(item.url, notification.item.szUrl, L_MAX_URL_LENGTH);
    // The NMLINK lives on this stack frame, so a handler must not keep the pointer after it
    // returns.
    m_owner.SendMessage(WM_NOTIFY, notification.hdr.idFrom, reinterpret_cast<LPARAM>(&notification));
}
