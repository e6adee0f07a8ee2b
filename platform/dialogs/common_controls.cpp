/*
 * Tracks which window class names the dialog code treats as registered. InitCommonControlsEx
 * records the classes of the groups it is asked for, and RegisterWindowClass and UnregisterClassW
 * add and remove names in the module state. IsWindowClassRegistered answers from those names plus
 * three built-in classes.
 */
#include <array>
#include <utility>

#include "platform/dialogs/commctrl.h"
#include "platform/dialogs/module_state.h"

namespace {

// Which window classes each group of InitCommonControlsEx brings.
constexpr std::array<std::pair<DWORD, const WCHAR*>, 5> classGroups{{
    {ICC_LISTVIEW_CLASSES, WC_LISTVIEWW},
    {ICC_PROGRESS_CLASS, PROGRESS_CLASSW},
    {ICC_BAR_CLASSES, TOOLTIPS_CLASSW},
    {ICC_TAB_CLASSES, TOOLTIPS_CLASSW},
    {ICC_LINK_CLASS, WC_LINK},
}};

// These names are never recorded, so they count as registered whatever UnregisterClassW does.
bool IsSystemClass(std::u16string_view name)
{
    return name == u"Button" || name == u"Edit" || name == u"Static";
}

}  // namespace

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init)
{
    if (init == nullptr || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        return FALSE;
    }
    // Each group bit is tested on its own. Both the bar group and the tab group name the tooltip
    // class, so either one registers it.
    for (const auto& [group, className] : classGroups) {
        if ((init->dwICC & group) != 0) {
            RegisterWindowClass(className);
        }
    }
    return TRUE;
}

bool IsWindowClassRegistered(const WCHAR* className)
{
    if (className == nullptr) {
        return false;
    }
    // A null name is refused above, before it is copied into a string.
    const std::u16string name(className);
    return IsSystemClass(name) || GetModuleState().registeredClasses.contains(name);
}

void RegisterWindowClass(const WCHAR* className)
{
    GetModuleState().registeredClasses.insert(className);
}

BOOL UnregisterClassW(const WCHAR* className)
{
    // FALSE for null or for a name that was not recorded.
    return className != nullptr && GetModuleState().registeredClasses.erase(className) > 0 ? TRUE : FALSE;
}
