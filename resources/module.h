// The program's resource module: dialog templates, string table, icon, bitmap and version.
#pragma once

#include "platform/dialogs/resources.h"

HINSTANCE VellumirResources();
