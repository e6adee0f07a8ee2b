// The type information of the event interfaces, shared by every sink of the process.
#pragma once

#include "platform/typelib.h"

// The description of event interface iid (IID_IOEFolderEvents or IID_IOEFolderManagerEvents) from the registered type
// library, loaded on the first call that finds the library and then kept for the life of the process; null while the
// library cannot be had. The reference stays the cache's.
ITypeInfo* EventTypeInfo(REFIID iid);
