/*
 * Implements the application object. Its message map adds Help to the base map, and InitInstance
 * sets up the common controls, the base services and the settings key, then runs the main dialog
 * modally and returns FALSE, so the process ends when the dialog closes.
 */
#include "ui/vellumir_app.h"

#include "platform/dialogs/commctrl.h"
#include "ui/vellumir_dlg.h"

CVellumirApp::CVellumirApp() : CWinAppEx(TRUE) {}

CVellumirApp::~CVellumirApp() = default;

const MessageMap* CVellumirApp::GetThisMessageMap()
{
    static constexpr MessageMapEntry entries[] = {
        MapCommand<&CWinApp::OnHelp>(0, ID_HELP),
    };
    // Chained to the base map, so a message with no entry here is looked up there.
    static const MessageMap map{CWinAppEx::GetThisMessageMap(), entries};
    return &map;
}

BOOL CVellumirApp::InitInstance()
{
    INITCOMMONCONTROLSEX initControls;
    initControls.dwSize = sizeof(initControls);
    initControls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&initControls);

    CWinAppEx::InitInstance();
    AfxEnableControlContainer();
    SetRegistryKey(u"Local AppWizard-Generated Applications");

    CVellumirDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    // The dialog object goes with this scope; nothing may reach it through the main window after.
    m_pMainWnd = nullptr;
    return FALSE;
}
