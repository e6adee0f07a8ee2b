// The program's pictures as PNG bytes, embedded at build time from resources/images/.
#pragma once

#include "platform/dialogs/resources.h"

ImageBytes IconImage48();
ImageBytes IconImage32();
ImageBytes IconImage16();
ImageBytes AboutImage();
