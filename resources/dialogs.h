// The program's dialog templates: the About box (100) and the main dialog (102).
#pragma once

#include <span>

#include "platform/dialogs/resources.h"

std::span<const DialogResource> VellumirDialogs();
