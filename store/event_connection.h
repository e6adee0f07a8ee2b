// Connecting an event sink to an object through the object's connection point.
#pragma once

#include "platform/ocidl.h"
#include "platform/com_ptr.h"

// Advises sink to the events eventsIid of source and records the connection in cookie and
// connectedSource. Throws std::runtime_error "Cannot double advise." when a connection is
// recorded already, and com_error when a step fails (E_NOINTERFACE for a source that answers
// the container query with null); nothing is recorded then.
void AdviseEvents(IUnknown* source, REFIID eventsIid, IUnknown* sink, DWORD& cookie, ComPtr<IUnknown>& connectedSource);

// Undoes a recorded connection; does nothing when none is recorded. Once Unadvise has been
// called the record is cleared whatever it returned; its failure is raised afterwards. A failure
// to reach the connection point is raised with the record left in place.
void UnadviseEvents(REFIID eventsIid, DWORD& cookie, ComPtr<IUnknown>& connectedSource);
