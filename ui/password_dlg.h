// The password dialog: asks for the password of the account on the mail server that the store
// logs in to, when the settings name neither a password file nor a password command. The
// password typed is kept only until ClearPassword (or the dialog goes), its bytes overwritten;
// the edit is emptied as soon as it has been read.
#pragma once

#include <string>
#include <string_view>

#include "platform/dialogs/dialog.h"

class CPasswordDlg : public CDialog {
public:
    explicit CPasswordDlg(std::u16string account, CWnd* parent = nullptr);
    ~CPasswordDlg() override;

    // After OK: the password typed, in UTF-8, until ClearPassword.
    std::string_view Password() const noexcept { return m_password; }
    void ClearPassword() noexcept;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    // Makes the process non-dumpable before anything can be typed.
    BOOL OnInitDialog() override;
    void OnOK() override;

    CEdit m_passwordEdit;

private:
    std::u16string m_account;
    std::string m_password;
};
