// The About box: the program's picture and name and a link to the maker's web site, on white.
#pragma once

#include <string>

#include "platform/dialogs/dialog.h"

class CAboutDlg : public CDialog {
public:
    // With the maker's web address of the build, or with another one.
    CAboutDlg();
    explicit CAboutDlg(std::u16string makerAddress);
    ~CAboutDlg() override;

    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

    void OnNMClickLink(NMHDR* header, LRESULT* result);
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT controlType);

    CLinkCtrl m_link;
    CBrush m_whiteBrush;

private:
    std::u16string m_makerAddress;
};
