// The objects behind HANDLE values (open files, directory enumerations).
//
// A handle is a number that names an entry of one process-wide table, never a pointer to the
// object: a handle that was already closed, or one of another kind, is recognised and refused
// (ERROR_INVALID_HANDLE) instead of reaching freed memory. Numbers are never reused. Lookups
// share ownership, so a call still using an object finishes safely if another thread closes
// its handle meanwhile.
#pragma once

#include <functional>
#include <memory>

#include "platform/errhandlingapi.h"
#include "platform/windef.h"

// An object owns its system resource and releases it in its destructor at the latest.
class HandleObject {
public:
    virtual ~HandleObject() = default;
    // Releases the resource now; 0, or the errno of a failed release (the resource is gone anyway).
    virtual int Close() = 0;
};

HANDLE InsertHandleObject(std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> FindHandleObject(HANDLE handle);
// Removes the entry when isKind accepts its object; gives the removed object, or null.
std::shared_ptr<HandleObject> TakeHandleObject(HANDLE handle, const std::function<bool(const HandleObject&)>& isKind);

template <typename Object>
std::shared_ptr<Object> HandleObjectAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<Object>(FindHandleObject(handle));
}

// Closes a handle of the given kind: TRUE, or FALSE with ERROR_INVALID_HANDLE for a handle that is
// not open or of another kind, or the code of a failed release.
template <typename Object>
BOOL CloseHandleOfKind(HANDLE handle)
{
    const auto taken = TakeHandleObject(
        handle, [](const HandleObject& object) { return dynamic_cast<const Object*>(&object) != nullptr; });
    if (!taken) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (const int error = taken->Close(); error != 0) {
        SetLastError(ErrorCodeFromErrno(error));
        return FALSE;
    }
    return TRUE;
}
