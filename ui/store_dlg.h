// The store dialog: where imports go, a Maildir directory of this machine or a mail server
// (address, an optional CA file, a folder prefix). It shows the values in effect and where each
// comes from (the settings file, an environment variable, the default), and on OK has the store
// component check the values changed and write them to its settings file. A value that an
// environment variable sets is shown read-only and never written.
#pragma once

#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/dialogs/dialog.h"
#include "store/store_settings_file.h"

class CStoreDlg : public CDialog {
public:
    explicit CStoreDlg(CWnd* parent = nullptr);
    ~CStoreDlg() override;

    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    // Writes the values changed; a refusal is shown and the dialog stays open.
    void OnOK() override;
    void OnBnClickedKind();
    void OnBnClickedBrowse();

    CButton m_maildirButton;
    CButton m_serverButton;
    CEdit m_directoryEdit;
    CEdit m_addressEdit;
    CEdit m_caFileEdit;
    CEdit m_prefixEdit;

private:
    // A value as the dialog showed it, where it comes from, and whether an environment variable sets it.
    struct Shown {
        std::u16string value;
        std::u16string origin;
        bool fromEnvironment = false;
    };

    void ShowSettings();
    // Throw com_error with the store's text when the settings cannot be read.
    Shown ReadSetting(const char16_t* key) const;
    Shown ShowSetting(const char16_t* key, CEdit& edit, int originId);
    void EnableForKind();
    bool ServerChosen() const;
    // The settings to write: each changed value that no environment variable sets.
    std::vector<std::pair<std::u16string, std::u16string>> Changes() const;

    ComPtr<IStoreSettingsFile> m_settings;
    Shown m_store;
    Shown m_caFile;
    Shown m_prefix;
    bool m_shownServer = false;
};
