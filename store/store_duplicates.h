// An interface a store component may offer on its folder manager besides the store contract.
//
// A store that does not store a message a second time, when its folder already holds it, still
// accepts the message (CreateMessage succeeds) but fires no OnNewMessage for it. It tells here how
// many messages it accepted so, for a summary of what a run stored and what was already there. A
// store that stores every message answers E_NOINTERFACE.
#pragma once

#include "platform/unknwn.h"
#include "platform/windef.h"

struct IStoreDuplicates : IUnknown {
    // *count: the messages accepted since the folder manager was made that were not stored,
    // because their folder held them already.
    virtual HRESULT GetDuplicateCount(LONGLONG* count) = 0;

protected:
    ~IStoreDuplicates() = default;
};

inline constexpr IID IID_IStoreDuplicates{0x5e0d7c1b, 0x3f6a, 0x4b92, {0x8e, 0x41, 0x27, 0xc9, 0xd0, 0x6a, 0x13, 0xf5}};
constexpr const IID& InterfaceIid(InterfaceTag<IStoreDuplicates>) { return IID_IStoreDuplicates; }
