// An interface a store component may offer on its folder manager besides the store contract.
//
// A store may run a command of the user's (the one that prints the password of a store on a mail
// server), whose standard error is by default the program's own: on a terminal the user sees it
// there. A program with no terminal to show it (the window) hands the store a descriptor to write
// it to instead, and shows what it finds there. The command's standard output, which holds the
// secret, never goes there. A store that runs no command answers E_NOINTERFACE.
#pragma once

#include "platform/unknwn.h"
#include "platform/windef.h"

struct IStoreCommandErrors : IUnknown {
    // descriptor, open for writing, becomes the standard error of the commands the store runs from
    // now on; -1 for the program's own. The store only hands it on, never writes, reads or closes
    // it; the caller keeps it open while the folder manager lives. E_INVALIDARG below -1;
    // E_UNEXPECTED once the store has been used.
    virtual HRESULT SetCommandErrorDescriptor(LONG descriptor) = 0;

protected:
    ~IStoreCommandErrors() = default;
};

inline constexpr IID IID_IStoreCommandErrors{
    0x9d475bff, 0x38bf, 0x4495, {0x85, 0xeb, 0x1f, 0x65, 0x2d, 0xa2, 0x67, 0xc8}};
constexpr const IID& InterfaceIid(InterfaceTag<IStoreCommandErrors>) { return IID_IStoreCommandErrors; }
