// The calling thread's last error code, set by the file and code-page calls when they fail.
#pragma once

#include "platform/windef.h"

DWORD GetLastError();
void SetLastError(DWORD code);

// The platform's code for a Linux errno value; ERROR_GEN_FAILURE for a value with no counterpart.
DWORD ErrorCodeFromErrno(int error);
