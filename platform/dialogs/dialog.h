// CDialog: a dialog built from a dialog template and run modally, and DDX_Control, the data
// exchange that binds controls to members.
#pragma once

#include <memory>

#include "platform/dialogs/controls.h"

class DialogWindow;

// Attaches control to the dialog's control id the first time; later exchanges leave it bound.
// Throws std::logic_error when the dialog has no such control.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    // Creates the dialog from its template, initialises it, shows it and runs its modal loop
    // until EndDialog. Gives the result passed to EndDialog, or -1 when the dialog could not be
    // created (no template, a control class that dialogs cannot have). The window is destroyed
    // before it returns.
    virtual INT_PTR DoModal();
    // Marks the modal loop to end with result. The window stays until the loop has returned,
    // which it does only once the handler that is running now has returned.
    void EndDialog(int result);

    virtual BOOL OnInitDialog();

    // Whether EndDialog has been called in the running modal loop.
    bool IsEndingModal() const { return m_endModal; }

protected:
    virtual void OnOK();
    virtual void OnCancel();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool CreateDialogWindow();
    void DestroyDialogWindow();
    void RunModalLoop();
    void AskControlColours();

    UINT m_templateId;
    CWnd* m_pParentWnd;
    std::unique_ptr<DialogWindow> m_window;
    bool m_endModal = false;
    INT_PTR m_modalResult = -1;
};
