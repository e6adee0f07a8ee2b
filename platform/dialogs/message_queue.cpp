#include "platform/dialogs/message_queue.h"

#include <QApplication>
#include <QDialog>

#include "platform/dialogs/dialog.h"
#include "platform/dialogs/module_state.h"
#include "platform/dialogs/paint_pacer.h"

void DrainMessageQueue()
{
    ModuleState& state = GetModuleState();
    if (!state.pacer) {
        state.pacer = std::make_unique<PaintPacer>();
    }
    LoopScope drain(LoopKind::Drain, nullptr);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void EndAllModalLoops()
{
    for (const LoopFrame& loop : GetModuleState().loops) {
        if (loop.kind == LoopKind::Modal) {
            static_cast<CDialog*>(loop.dialog)->EndDialog(IDCANCEL);
        }
    }
    // Qt's own windows run the other loops: a menu, the folder picker, a message box.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (!popup->close()) {
            break;
        }
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QDialog*>(window);
        // Our dialogs' windows are ended above, through their loops.
        if (box != nullptr && box->isVisible() && GetModuleState().handles.Find(box) == nullptr) {
            box->reject();
        }
    }
}
