// The failure boundary of the COM calls this program serves itself (the event sinks): no
// exception may leave such a call, so the failure in flight becomes an HRESULT plus error
// information published for the calling thread.
#pragma once

#include "platform/guiddef.h"

// Call only from inside a catch block. Turns the exception being handled into the HRESULT the
// call returns, and publishes error information naming `operation` (may be null or empty) and
// the interface iid:
//   com_error            its HRESULT; description, source, GUID and help of its error object,
//                        the operation as source and iid as GUID where the object has none;
//   other std::exception E_FAIL; what() as description ("bad allocation" for std::bad_alloc),
//                        the operation as source, iid as GUID;
//   a thrown HRESULT     that HRESULT; no description, the operation as source, iid as GUID;
//   anything else        E_UNEXPECTED, published like a thrown HRESULT.
// The HRESULT is returned even when publishing runs out of memory on the way.
HRESULT HandleFailureAtBoundary(const char16_t* operation, REFIID iid) noexcept;
