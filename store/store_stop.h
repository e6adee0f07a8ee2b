// An interface a store component may offer on its folder manager besides the store contract.
//
// A store may wait on something besides its own work: the command that prints the password of a
// store on a mail server can run for minutes, or wait for a question to be answered. A program
// whose run can be stopped from outside (Ctrl-C, SIGTERM, a closed terminal) hands the store a
// descriptor that becomes readable when the run is to stop; the store then ends what it waits on
// and fails the call with STORE_E_STOPPED, so that the program ends the run as a stopped one rather
// than a failed one. A store that waits on nothing of the kind answers E_NOINTERFACE.
#pragma once

#include "platform/unknwn.h"
#include "platform/windef.h"

// An interface-specific code (FACILITY_ITF) of this store's own: a call given up because the run is stopping.
inline constexpr HRESULT STORE_E_STOPPED = MakeHResult(0x80045602u);

struct IStoreStop : IUnknown {
    // descriptor becomes readable when the run is to stop, and stays so. The store only waits on
    // it, never reads or closes it; the caller keeps it open while the folder manager lives. -1 for
    // none. E_INVALIDARG below -1; E_UNEXPECTED once the store has been used.
    virtual HRESULT SetStopDescriptor(LONG descriptor) = 0;

protected:
    ~IStoreStop() = default;
};

inline constexpr IID IID_IStoreStop{0x3f6d0b8e, 0x52a1, 0x4c7e, {0x9b, 0x40, 0x1e, 0x87, 0xc2, 0x6a, 0xf5, 0x13}};
constexpr const IID& InterfaceIid(InterfaceTag<IStoreStop>) { return IID_IStoreStop; }
