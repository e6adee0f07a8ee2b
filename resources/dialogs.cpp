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

constexpr DialogControlTemplate passwordDialogControls[] = {
    // Two lines: a long account wraps below "Password for".
    {child | SS_LEFT | SS_NOPREFIX, 0, 7, 7, 186, 18, IDC_PASSWORD_ACCOUNT, u"Static", u""},
    {child | ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 7, 28, 186, 14, IDC_PASSWORD, u"Edit", u""},
    {child | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 89, 50, 50, 14, IDOK, u"Button", u"OK"},
    {child | BS_PUSHBUTTON | WS_TABSTOP, 0, 143, 50, 50, 14, IDCANCEL, u"Button", u"Cancel"},
};

constexpr DialogControlTemplate storeDialogControls[] = {
    {child | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0, 7, 7, 120, 10, IDC_STORE_MAILDIR, u"Button",
     u"Local Maildir"},
    {child | SS_LEFT, 0, 19, 20, 60, 8, IDC_STATIC, u"Static", u"Directory"},
    {child | SS_LEFT | SS_NOPREFIX, 0, 82, 20, 169, 8, IDC_STORE_DIRECTORY_FROM, u"Static", u""},
    {child | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 19, 30, 178, 14, IDC_STORE_DIRECTORY, u"Edit", u""},
    {child | BS_PUSHBUTTON | WS_TABSTOP, 0, 201, 29, 50, 14, IDC_STORE_BROWSE, u"Button", u"Browse"},
    {child | BS_AUTORADIOBUTTON | WS_TABSTOP, 0, 7, 52, 120, 10, IDC_STORE_SERVER, u"Button", u"Mail server"},
    {child | SS_LEFT, 0, 19, 65, 60, 8, IDC_STATIC, u"Static", u"Address"},
    {child | SS_LEFT | SS_NOPREFIX, 0, 82, 65, 169, 8, IDC_STORE_ADDRESS_FROM, u"Static", u""},
    {child | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 19, 75, 232, 14, IDC_STORE_ADDRESS, u"Edit", u""},
    {child | SS_LEFT, 0, 19, 94, 60, 8, IDC_STATIC, u"Static", u"CA file (optional)"},
    {child | SS_LEFT | SS_NOPREFIX, 0, 82, 94, 169, 8, IDC_STORE_CA_FILE_FROM, u"Static", u""},
    {child | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 19, 104, 232, 14, IDC_STORE_CA_FILE, u"Edit", u""},
    {child | SS_LEFT, 0, 19, 123, 60, 8, IDC_STATIC, u"Static", u"Folder prefix"},
    {child | SS_LEFT | SS_NOPREFIX, 0, 82, 123, 169, 8, IDC_STORE_PREFIX_FROM, u"Static", u""},
    {child | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 19, 133, 232, 14, IDC_STORE_PREFIX, u"Edit", u""},
    // Three lines: a settings file's path, or an error naming it, wraps.
    {child | SS_LEFT | SS_NOPREFIX, 0, 7, 156, 244, 26, IDC_STORE_FILE, u"Static", u""},
    {child | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 147, 190, 50, 14, IDOK, u"Button", u"OK"},
    {child | BS_PUSHBUTTON | WS_TABSTOP, 0, 201, 190, 50, 14, IDCANCEL, u"Button", u"Cancel"},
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

constexpr DialogTemplate passwordDialog{
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT,
    0,
    200,
    71,
    u"Mail Server Password",
    8,
    u"MS Shell Dlg",
    passwordDialogControls,
};

constexpr DialogTemplate storeDialog{
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT,
    0,
    258,
    211,
    u"Store",
    8,
    u"MS Shell Dlg",
    storeDialogControls,
};

constexpr DialogResource dialogs[] = {
    {IDD_ABOUTBOX, &aboutBox},
    {IDD_VELLUMIR_DIALOG, &mainDialog},
    {IDD_PASSWORD, &passwordDialog},
    {IDD_STORE, &storeDialog},
};

}  // namespace

std::span<const DialogResource> VellumirDialogs() { return dialogs; }
