// The dialog templates. Positions and sizes are in dialog units.
#include "resources/dialogs.h"

#include "platform/dialogs/commctrl.h"
#include "resources/resource.h"

namespace {

constexpr DWORD child = WS_CHILD | WS_VISIBLE;

constexpr DialogControlTemplate mainDialogControls[] = {
    {child | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 263, 194, 50, 14, IDC_IMPORT, u"Button", u"Import"},
    {child | LVS_REPORT | LVS_ALIGNLEFT | WS_BORDER | WS_TABSTOP, 0, 7, 37, 306, 133, IDC_DIR_LIST, WC_LISTVIEWW, u""},
    {child | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 7, 18, 183, 14, IDC_PATH, u"Edit", u""},
    {child | BS_PUSHBUTTON | WS_TABSTOP, 0, 193, 17, 37, 14, IDC_BROWSE, u"Button", u"Browse"},
    {child | SS_LEFT | WS_GROUP, 0, 7, 7, 16, 8, IDC_STATIC, u"Static", u"Path"},
    {child | WS_BORDER, 0, 7, 176, 306, 14, IDC_PROGRESS, PROGRESS_CLASSW, u""},
    {child | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 234, 17, 79, 14, IDC_SENT, u"Edit", u""},
    {child | SS_LEFT | WS_GROUP, 0, 234, 7, 38, 8, IDC_STATIC, u"Static", u"Sent Folder"},
};

constexpr DialogControlTemplate aboutBoxControls[] = {
    {child | SS_BITMAP, 0, 29, 7, 124, 38, IDC_STATIC, u"Static", u"", IDB_ABOUT},
    {child | SS_NOPREFIX | WS_GROUP, 0, 43, 51, 95, 8, IDC_STATIC, u"Static", u"Vellumir"},
    {child | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 0, 130, 81, 50, 14, IDOK, u"Button", u"OK"},
    // Wide enough for the maker's name in the dialog font (23 units clipped it to "Sorvan").
    {child | WS_TABSTOP, 0, 43, 62, 40, 14, IDC_MAKER_LINK, WC_LINK, u"<a>Sorvane</a>"},
};

constexpr DialogTemplate mainDialog{
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT,
    WS_EX_APPWINDOW,
    320,
    215,
    u"Vellumir",
    8,
    u"MS Shell Dlg",
    mainDialogControls,
};

constexpr DialogTemplate aboutBox{
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT,
    0,
    186,
    102,
    u"About Vellumir",
    8,
    u"MS Shell Dlg",
    aboutBoxControls,
};

constexpr DialogResource dialogs[] = {
    {IDD_ABOUTBOX, &aboutBox},
    {IDD_VELLUMIR_DIALOG, &mainDialog},
};

}  // namespace

std::span<const DialogResource> VellumirDialogs() { return dialogs; }
