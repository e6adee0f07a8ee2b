// The class library's state for this process: the application object, the resource module,
// the registered window classes, the stack of running message loops, the shared images, the
// paint pacing of drains and the desktop's services. One thread uses it: the UI thread.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dialogs/desktop.h"
#include "platform/dialogs/winuser.h"

class CDialog;
class CWinApp;
class PaintPacer;
class QIcon;
class QPixmap;

enum class LoopKind {
    Modal,    // a dialog's modal loop: its dialog pre-translates the input it takes
    Drain,    // the run's drain: nothing is pre-translated, paints are paced
    Foreign,  // a loop of a menu, picker or message box: none of our dialogs pre-translates
};

struct LoopFrame {
    LoopKind kind;
    CDialog* dialog;  // Modal only
};

struct ModuleState {
    CWinApp* app = nullptr;
    HINSTANCE resources = nullptr;
    std::set<std::u16string> registeredClasses;
    bool controlContainerEnabled = false;
    std::vector<LoopFrame> loops;  // innermost last
    bool shiftDown = false;  // of the input message being handled
    std::map<WORD, std::unique_ptr<QIcon>> icons;
    std::map<WORD, std::unique_ptr<QPixmap>> bitmaps;
    std::unique_ptr<PaintPacer> pacer;
    DesktopServices desktop;
};

ModuleState& GetModuleState();

// Marks a message loop as the innermost one while it runs.
class LoopScope {
public:
    LoopScope(LoopKind kind, CDialog* dialog);
    ~LoopScope();
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;
};
