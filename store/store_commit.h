// An interface a store component may offer on its folder manager besides the store contract.
//
// A store that holds delivered messages back, to make many of them durable with one flush,
// makes them durable and visible when Commit is called. Without this, the last of them would
// only be committed when the folder manager is released, where a failure cannot be reported to
// anyone. A store that does not offer it answers E_NOINTERFACE and has nothing held back.
#pragma once

#include "platform/unknwn.h"

struct IStoreCommit : IUnknown {
    // Makes every message delivered so far durable and visible. On failure the messages that
    // could not be stored are gone, and the error information (ISupportErrorInfo for this
    // interface) says what failed, with the path and how many messages were lost.
    virtual HRESULT Commit() = 0;

protected:
    ~IStoreCommit() = default;
};

inline constexpr IID IID_IStoreCommit{0xc43f248a, 0x9978, 0x48fe, {0x81, 0xc1, 0xd7, 0xa1, 0x4f, 0x6d, 0xb0, 0xa7}};
constexpr const IID& InterfaceIid(InterfaceTag<IStoreCommit>) { return IID_IStoreCommit; }
