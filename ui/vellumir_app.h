// The application object: starts the class library's services and runs the main dialog.
#pragma once

#include "platform/dialogs/win_app.h"

class CVellumirApp : public CWinAppEx {
public:
    CVellumirApp();
    ~CVellumirApp() override;

    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    // Registers the common controls, names the settings location, runs the main dialog modally
    // and returns FALSE, so that the process ends when the dialog closes.
    BOOL InitInstance() override;
};

extern CVellumirApp theApp;
