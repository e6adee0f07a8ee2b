#include "ui/password_dlg.h"

#include <string.h>
#include <sys/prctl.h>

#include <optional>

#include "platform/utf8.h"
#include "resources/resource.h"

namespace {

void Wipe(std::string& text) noexcept
{
    explicit_bzero(text.data(), text.size());
    text.clear();
}

void Wipe(std::u16string& text) noexcept
{
    explicit_bzero(text.data(), text.size() * sizeof(char16_t));
    text.clear();
}

}  // namespace

CPasswordDlg::CPasswordDlg(std::u16string account, CWnd* parent)
    : CDialog(IDD_PASSWORD, parent), m_account(std::move(account))
{
}

CPasswordDlg::~CPasswordDlg() { ClearPassword(); }

void CPasswordDlg::ClearPassword() noexcept { Wipe(m_password); }

void CPasswordDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_PASSWORD, m_passwordEdit);
}

BOOL CPasswordDlg::OnInitDialog()
{
    // From here on the process may hold the password: as an agent that holds keys, it writes no
    // core and lets no other process of the user read its memory, to its end.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    CDialog::OnInitDialog();
    const std::u16string prompt = u"Password for " + m_account + u":";
    if (CWnd* label = GetDlgItem(IDC_PASSWORD_ACCOUNT)) {
        label->SetWindowTextW(prompt.c_str());
    }
    return TRUE;
}

void CPasswordDlg::OnOK()
{
    const int length = m_passwordEdit.GetWindowTextLengthW();
    std::u16string typed(static_cast<std::size_t>(length) + 1, u'\0');
    typed.resize(static_cast<std::size_t>(m_passwordEdit.GetWindowTextW(typed.data(), length + 1)));
    m_passwordEdit.SetWindowTextW(u"");
    ClearPassword();
    // A lone surrogate cannot be sent; the store refuses the empty password that stands for it.
    if (std::optional<std::string> bytes = Utf16ToUtf8(typed)) {
        // Copied, not moved: a short string moved from keeps its bytes in its own buffer.
        m_password = *bytes;
        Wipe(*bytes);
    }
    Wipe(typed);
    CDialog::OnOK();
}
