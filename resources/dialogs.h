// The program's dialog templates: the About box, the main dialog, the password dialog and the store dialog.
#pragma once

#include <span>

#include "platform/dialogs/resources.h"

std::span<const DialogResource> VellumirDialogs();
