// Checking the result of a store call.
#pragma once

#include "store/com_error.h"
#include "store/oe_interfaces.h"

// Raises com_error after a failed folder or folder-manager call, with the component's error
// information for that interface.
inline void CheckFolderCall(HRESULT hr, IOEFolder* called)
{
    if (FAILED(hr)) {
        RaiseErrorAfterCall(hr, called, IID_IOEFolder);
    }
}

inline void CheckFolderManagerCall(HRESULT hr, IOEFolderManager* called)
{
    if (FAILED(hr)) {
        RaiseErrorAfterCall(hr, called, IID_IOEFolderManager);
    }
}
