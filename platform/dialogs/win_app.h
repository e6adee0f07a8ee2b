// The application object and the class library's entry point.
#pragma once

#include <string>

#include "platform/dialogs/message_map.h"
#include "platform/dialogs/resources.h"

class CWnd;

class CWinApp : public CCmdTarget {
public:
    // Becomes the process's application object (AfxGetApp) until it is destroyed.
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;

    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    virtual BOOL InitInstance();
    // The application's own message loop, for an InitInstance that returns TRUE; ends with
    // ExitInstance's result.
    virtual int Run();
    virtual int ExitInstance();

    // Names the settings location (the registry key under which settings would be kept); nothing
    // is read or written there.
    void SetRegistryKey(LPCWSTR key);

    // The help command. There is no help system here: it shows nothing.
    void OnHelp();

    CWnd* m_pMainWnd = nullptr;
    LPCWSTR m_pszAppName = nullptr;
    LPCWSTR m_pszRegistryKey = nullptr;

private:
    std::u16string m_appName;
    std::u16string m_registryKey;
};

class CWinAppEx : public CWinApp {
public:
    explicit CWinAppEx(BOOL resourceSmartUpdate = FALSE);

    BOOL m_bResourceSmartUpdate;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetResourceHandle();

// Lets dialogs host embedded controls. The templates here use none; it is recorded only.
void AfxEnableControlContainer();
bool AfxControlContainerEnabled();

// Shows a message box with the application's name as caption; gives the button pressed.
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK);

// Sets the class library up for module, whose resources it serves from then on, and names the
// application after the module's version block. Needs the Qt application (QtWinApplication).
BOOL AfxWinInit(HINSTANCE module);
// Frees what AfxWinInit and later calls set up (shared icons and bitmaps, paint pacing); before
// the Qt application goes.
void AfxWinTerm();

// The class library's entry point: makes the Qt application without giving it the command
// line (the program reads none), sets up module and runs the application object: InitInstance,
// then Run when it returned TRUE, else ExitInstance. Gives the process's exit code.
int AfxWinMain(HINSTANCE module, int argc, char** argv);
