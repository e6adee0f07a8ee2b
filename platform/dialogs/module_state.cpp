/*
 * Holds the UI thread's single ModuleState and implements its handle map and loop stack.
 * GetModuleState makes the state on first use and hands out that same object afterwards.
 * CHandleMap keeps one entry per window pointer. LoopScope pushes a frame when constructed and
 * pops it when destroyed, so frames nest exactly as the C++ scopes of the running loops.
 * IsInnermostModalLoopOf reads only the top frame.
 */
#include "platform/dialogs/module_state.h"

#include <QIcon>
#include <QPixmap>
#include <algorithm>

#include "platform/dialogs/paint_pacer.h"

ModuleState& GetModuleState()
{
    static ModuleState state;
    return state;
}

// A window added twice keeps only the later entry.
void CHandleMap::Add(QWidget* window, Entry entry) { m_entries.insert_or_assign(window, std::move(entry)); }

CHandleMap::Entry* CHandleMap::Find(const QWidget* window)
{
    const auto found = m_entries.find(window);
    return found == m_entries.end() ? nullptr : &found->second;
}

QWidget* CHandleMap::FindControl(const QWidget* parent, int id) const
{
    // Linear search over every entry. A null parent never matches, so a null parent gives null
    // rather than a top-level window.
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [parent, id](const auto& entry) {
        return parent != nullptr && entry.second.parent == parent && entry.second.id == id;
    });
    return found == m_entries.end() ? nullptr : found->first;
}

std::vector<CWnd*> CHandleMap::RemoveWithChildren(const QWidget* window)
{
    std::vector<CWnd*> bound;
    // Taken out first: destroying a temporary object looks its window up in this map again.
    std::vector<std::shared_ptr<CWnd>> temporaries;
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (entry->first != window && entry->second.parent != window) {
            ++entry;
            continue;
        }
        if (entry->second.permanent != nullptr) {
            bound.push_back(entry->second.permanent);
        }
        temporaries.push_back(std::move(entry->second.temporary));
        entry = m_entries.erase(entry);
    }
    return bound;
}

LoopScope::LoopScope(LoopKind kind, CWnd* dialog) { GetModuleState().loops.push_back({kind, dialog}); }

LoopScope::~LoopScope() { GetModuleState().loops.pop_back(); }

bool IsInnermostModalLoopOf(const CWnd* dialog)
{
    const std::vector<LoopFrame>& loops = GetModuleState().loops;
    return !loops.empty() && loops.back().kind == LoopKind::Modal && loops.back().dialog == dialog;
}
