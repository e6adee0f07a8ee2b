// Message maps: per class, a table that routes window messages and control notifications to
// member handlers, chained to the base class's table.
//
// A class that routes messages declares
//     static const MessageMap* GetThisMessageMap();
//     const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
// and defines the table with the Map* helpers below, e.g.
//     static constexpr MessageMapEntry entries[] = {
//         MapCommand<&CMyDlg::OnBnClickedGo>(BN_CLICKED, IDC_GO),
//     };
//     static const MessageMap map{CDialog::GetThisMessageMap(), entries};
// The first matching entry wins, searching the class's own table before its bases'.
#pragma once

#include <span>

#include "platform/dialogs/winuser.h"

class CCmdTarget;

// Calls the handler of one entry with the message's arguments unpacked for it.
using MessageThunk = LRESULT (*)(CCmdTarget& target, UINT message, WPARAM wParam, LPARAM lParam);

struct MessageMapEntry {
    UINT message;  // WM_CTLCOLOR stands for every WM_CTLCOLOR* message
    UINT code;     // WM_COMMAND, WM_NOTIFY: the notification code
    UINT id;       // WM_COMMAND, WM_NOTIFY: the control or command ID
    MessageThunk thunk;
};

struct MessageMap {
    const MessageMap* base;
    std::span<const MessageMapEntry> entries;
};

class CCmdTarget {
public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    static const MessageMap* GetThisMessageMap();

    // Calls the handler that this object's map chain has for the message. false when none.
    bool OnCmdMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

protected:
    virtual const MessageMap* GetMessageMap() const { return GetThisMessageMap(); }
};

namespace message_map_detail {

template <class Member>
struct MemberOf;
template <class Class, class Result, class... Args>
struct MemberOf<Result (Class::*)(Args...)> {
    using type = Class;
};

template <auto Handler>
using HandlerClass = typename MemberOf<decltype(Handler)>::type;

template <auto Handler>
auto& Target(CCmdTarget& target)
{
    return static_cast<HandlerClass<Handler>&>(target);
}

template <auto Handler>
LRESULT CallVoid(CCmdTarget& target, UINT, WPARAM, LPARAM)
{
    (Target<Handler>(target).*Handler)();
    return 0;
}

template <auto Handler>
LRESULT CallSysCommand(CCmdTarget& target, UINT, WPARAM wParam, LPARAM lParam)
{
    (Target<Handler>(target).*Handler)(static_cast<UINT>(wParam), lParam);
    return 0;
}

template <auto Handler>
LRESULT CallReturningHandle(CCmdTarget& target, UINT, WPARAM, LPARAM)
{
    return reinterpret_cast<LRESULT>((Target<Handler>(target).*Handler)());
}

template <auto Handler>
LRESULT CallNotify(CCmdTarget& target, UINT, WPARAM, LPARAM lParam)
{
    LRESULT result = 0;
    (Target<Handler>(target).*Handler)(reinterpret_cast<NMHDR*>(lParam), &result);
    return result;
}

}  // namespace message_map_detail

// WM_COMMAND with this notification code from this control (or this command ID): void ().
template <auto Handler>
constexpr MessageMapEntry MapCommand(UINT code, UINT id)
{
    return {WM_COMMAND, code, id, &message_map_detail::CallVoid<Handler>};
}

// WM_NOTIFY with this code from this control: void (NMHDR*, LRESULT* result).
template <auto Handler>
constexpr MessageMapEntry MapNotify(UINT code, UINT id)
{
    return {WM_NOTIFY, code, id, &message_map_detail::CallNotify<Handler>};
}

// WM_SYSCOMMAND: void (UINT commandId, LPARAM).
template <auto Handler>
constexpr MessageMapEntry MapSysCommand()
{
    return {WM_SYSCOMMAND, 0, 0, &message_map_detail::CallSysCommand<Handler>};
}

// WM_PAINT: void ().
template <auto Handler>
constexpr MessageMapEntry MapPaint()
{
    return {WM_PAINT, 0, 0, &message_map_detail::CallVoid<Handler>};
}

// WM_QUERYDRAGICON: HCURSOR ().
template <auto Handler>
constexpr MessageMapEntry MapQueryDragIcon()
{
    return {WM_QUERYDRAGICON, 0, 0, &message_map_detail::CallReturningHandle<Handler>};
}
