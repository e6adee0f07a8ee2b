// UUID helpers of the remote procedure call runtime.
#pragma once

#include "platform/guiddef.h"

using UUID = GUID;
using RPC_STATUS = LONG;
inline constexpr RPC_STATUS RPC_S_OK = 0;

// Sets *uuid to the nil UUID (all zeros).
RPC_STATUS UuidCreateNil(UUID* uuid);
