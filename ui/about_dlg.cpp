/*
 * Gives the About box its link and colours: the maker's address, from the build or given, goes
 * into the link's first item when the controls are bound, a click opens that item's address with
 * the shell, and every control is painted on a white brush made when the dialog starts.
 */
#include "ui/about_dlg.h"

#include "platform/dialogs/shell.h"
#include "resources/resource.h"
#include "ui/maker_address.h"

CAboutDlg::CAboutDlg() : CAboutDlg(MakerWebAddress) {}

CAboutDlg::CAboutDlg(std::u16string makerAddress) : CDialog(IDD_ABOUTBOX), m_makerAddress(std::move(makerAddress)) {}

CAboutDlg::~CAboutDlg() = default;

const MessageMap* CAboutDlg::GetThisMessageMap()
{
    static constexpr MessageMapEntry entries[] = {
        MapNotify<&CAboutDlg::OnNMClickLink>(NM_CLICK, IDC_MAKER_LINK),
        MapCtlColor<&CAboutDlg::OnCtlColor>(),
    };
    static const MessageMap map{CDialog::GetThisMessageMap(), entries};
    return &map;
}

BOOL CAboutDlg::OnInitDialog()
{
    // Made before the dialog is shown, so OnCtlColor has a brush to return for each control it
    // paints.
    m_whiteBrush.CreateSolidBrush(RGB(255, 255, 255));
    return CDialog::OnInitDialog();
}

void CAboutDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_MAKER_LINK, m_link);
    // An address too long for the link item's buffer is not set: the link then has none.
    m_link.SetItemUrl(0, m_makerAddress.c_str());
}

void CAboutDlg::OnNMClickLink(NMHDR* header, LRESULT* result)
{
    // The link reports its click as an NMLINK, whose item holds the address of the item clicked.
    const auto* link = reinterpret_cast<const NMLINK*>(header);
    ShellExecuteW(nullptr, u"open", link->item.szUrl, nullptr, nullptr, SW_SHOWNORMAL);
    *result = 0;
}

HBRUSH CAboutDlg::OnCtlColor(CDC*, CWnd*, UINT) { return m_whiteBrush; }
