#include "platform/rpc.h"

// Value-initialising the struct sets every field to zero, and the call always succeeds.
RPC_STATUS UuidCreateNil(UUID* uuid)
{
    *uuid = UUID{};
    return RPC_S_OK;
}
