// CDialog: a dialog built from a dialog template and run modally, with the dialog manager's
// keyboard handling, and the data exchange that binds controls to members.
#pragma once

#include <memory>

#include "platform/dialogs/controls.h"

class DialogWindow;

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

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
    // created (no template, a control class that is not registered). The window is destroyed
    // before it returns.
    virtual INT_PTR DoModal();
    // Marks the modal loop to end with result. The window stays until the loop has returned,
    // which it does only once the handler that is running now has returned.
    void EndDialog(int result);

    virtual BOOL OnInitDialog();
    BOOL PreTranslateMessage(MSG* msg) override;
    // The dialog manager's keys: Tab and Shift+Tab move the focus between tab stops, Enter presses
    // the focused push button or else the default button, Escape sends IDCANCEL. TRUE when msg
    // was one of them.
    BOOL IsDialogMessage(MSG* msg);

    // Dialog units to pixels, with this dialog's font.
    void MapDialogRect(LPRECT rect) const;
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
    void FocusFirstTabStop();
    void AskControlColours();
    void GotoNextTabStop(bool backwards);
    void PressDefaultButton();

    UINT m_templateId;
    CWnd* m_pParentWnd;
    std::unique_ptr<DialogWindow> m_window;
    bool m_endModal = false;
    INT_PTR m_modalResult = -1;
};
