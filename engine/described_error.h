// A failure of the engine's own that the user is shown in its own words: com_error for an
// HRESULT, carrying an error object whose description is the text, so that a front end shows it
// exactly (UTF-16, paths and names included) rather than the system's text for the HRESULT.
#pragma once

#include <string>

#include "platform/windef.h"

[[noreturn]] void RaiseErrorWithDescription(HRESULT hr, std::u16string description);
