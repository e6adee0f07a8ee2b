// The one place where a failure inside the component becomes an HRESULT and error information.
#pragma once

#include "platform/guiddef.h"

namespace vellumir::component {

// Call only from a catch block: gives the HRESULT of the exception being handled and publishes
// an error object for the calling thread, with the failure's description, "Vellumir.Store" as
// source and iid (the interface whose method failed) as GUID. A StoreError gives its own
// HRESULT, std::bad_alloc E_OUTOFMEMORY, any other exception E_FAIL.
HRESULT CurrentFailure(REFIID iid) noexcept;

}  // namespace vellumir::component
