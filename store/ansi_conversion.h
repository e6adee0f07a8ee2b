// The one conversion of UTF-16 text to narrow text in the ANSI code page. It raises nothing, so
// that com_error can use it for its own text while the string conversions, which raise
// com_error, build on it too.
#pragma once

#include <optional>
#include <string>

#include "platform/oleauto.h"

// text (null or empty gives empty) in CP_ACP: measured with its terminator, then converted.
// Nothing when the system cannot convert it; GetLastError tells why. Throws std::bad_alloc.
std::optional<std::string> BstrToAnsi(BSTR text);
