/*
 * Dispatches a message through a chain of static maps: OnCmdMsg walks from the object's own map
 * toward its bases and calls the thunk of the first entry that matches.
 */
#include "platform/dialogs/message_map.h"

namespace {

// Every WM_CTLCOLOR* message from WM_CTLCOLORMSGBOX to WM_CTLCOLORSTATIC matches a single
// WM_CTLCOLOR entry.
bool IsControlColour(UINT message) { return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC; }

bool Matches(const MessageMapEntry& entry, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (IsControlColour(message)) {
        return entry.message == WM_CTLCOLOR;
    }
    if (entry.message != message) {
        return false;
    }
    if (message == WM_COMMAND) {
        // A command matches only when both its notification code and its control id match.
        return entry.code == HIWORD(wParam) && entry.id == LOWORD(wParam);
    }
    if (message == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // A null header matches no entry.
        return header != nullptr && entry.code == header->code && entry.id == header->idFrom;
    }
    return true;
}

}  // namespace

const MessageMap* CCmdTarget::GetThisMessageMap()
{
    static constexpr MessageMap map{nullptr, {}};
    return &map;
}

bool CCmdTarget::OnCmdMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base) {
        for (const MessageMapEntry& entry : map->entries) {
            if (Matches(entry, message, wParam, lParam)) {
                const LRESULT handled = entry.thunk(*this, message, wParam, lParam);
                // result may be null when the caller only needs to know whether the message was
                // handled.
                if (result != nullptr) {
                    *result = handled;
                }
                return true;
            }
        }
    }
    return false;
}
