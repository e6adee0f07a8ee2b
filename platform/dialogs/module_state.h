// The class library's state for this process: the application object, the resource module, the
// handle map, the stack of running message loops, the shared images and the paint pacing of
// drains. One thread uses it: the UI thread.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/dialogs/winuser.h"

class CWinApp;
class CWnd;
class PaintPacer;
class QIcon;
class QPixmap;
class WindowFrame;

// The class library's map from windows to the CWnd objects that stand for them. A window that the
// library makes is entered here with its parent and control ID (a control) or its frame (a
// top-level window). A CWnd is bound to it by DDX_Control, SubclassDlgItem or Attach; for a window
// without one, CWnd::FromHandle makes a temporary object that lives as long as the window. This is
// how a CWnd finds its dialog's controls without knowing what a dialog is.
class CHandleMap {
public:
    struct Entry {
        const QWidget* parent = nullptr;  // the window that holds a control; null for a top-level one
        int id = 0;                       // a control's ID
        WindowFrame* frame = nullptr;     // a top-level window's system menu and icons
        std::shared_ptr<CWnd> (*makeTemporary)() = nullptr;  // the class of a temporary object
        CWnd* permanent = nullptr;
        std::shared_ptr<CWnd> temporary = {};
    };

    void Add(QWidget* window, Entry entry);
    // Null for a window that is not in the map.
    Entry* Find(const QWidget* window);
    // The control with this ID among parent's, or null.
    QWidget* FindControl(const QWidget* parent, int id) const;
    // Takes window and the windows it holds out of the map; gives the objects that were bound to
    // them, for the caller to detach. Temporary objects are destroyed.
    std::vector<CWnd*> RemoveWithChildren(const QWidget* window);

private:
    std::map<QWidget*, Entry, std::less<>> m_entries;
};

enum class LoopKind {
    Modal,    // a dialog's modal loop: its dialog pre-translates the input it takes, keys act
    Drain,    // the run's drain: nothing is pre-translated, no dialog keys, paints are paced
    Foreign,  // a loop of a menu, picker or message box: none of our dialogs pre-translates
};

struct LoopFrame {
    LoopKind kind;
    CWnd* dialog;  // Modal only: the CDialog that runs it
};

struct ModuleState {
    CWinApp* app = nullptr;
    HINSTANCE resources = nullptr;
    bool controlContainerEnabled = false;
    CHandleMap handles;
    std::vector<LoopFrame> loops;  // innermost last
    std::map<WORD, std::unique_ptr<QIcon>> icons;
    std::map<WORD, std::unique_ptr<QPixmap>> bitmaps;
    std::unique_ptr<PaintPacer> pacer;
};

ModuleState& GetModuleState();

// Marks a message loop as the innermost one while it runs.
class LoopScope {
public:
    LoopScope(LoopKind kind, CWnd* dialog);
    ~LoopScope();
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;
};

// Whether the innermost running loop is the modal loop of dialog: only then do the dialog's keys
// act and its input get pre-translated.
bool IsInnermostModalLoopOf(const CWnd* dialog);
