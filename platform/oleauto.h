// BSTR: the component model's length-prefixed UTF-16 string.
#pragma once

#include "platform/windef.h"

// A BSTR points at the first character; a 32-bit byte count sits right before it and a NUL
// character right after the last one. A null BSTR reads as the empty string.
using BSTR = WCHAR*;

BSTR SysAllocString(const WCHAR* text);
BSTR SysAllocStringLen(const WCHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
