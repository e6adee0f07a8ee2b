#include "platform/dialogs/module_state.h"

#include <QIcon>
#include <QPixmap>

#include "platform/dialogs/paint_pacer.h"

ModuleState& GetModuleState()
{
    static ModuleState state;
    return state;
}

ScopedDesktopServices::ScopedDesktopServices(DesktopServices services) : m_saved(GetModuleState().desktop)
{
    GetModuleState().desktop = std::move(services);
}

ScopedDesktopServices::~ScopedDesktopServices()
{
    GetModuleState().desktop = std::move(m_saved);
}

LoopScope::LoopScope(LoopKind kind, CDialog* dialog)
{
    GetModuleState().loops.push_back({kind, dialog});
}

LoopScope::~LoopScope()
{
    GetModuleState().loops.pop_back();
}
