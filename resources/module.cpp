#include "resources/module.h"

#include "resources/dialogs.h"
#include "resources/images.h"
#include "resources/resource.h"

namespace {

constexpr StringResource strings[] = {
    {IDS_ABOUTBOX, u"&About Vellumir ..."},
    {IDS_STORE, u"&Store..."},
};

const ResourceModule& Module()
{
    static const ImageBytes iconImages[] = {IconImage48(), IconImage32(), IconImage16()};
    static const IconResource icons[] = {{IDR_MAINFRAME, iconImages}};
    static const BitmapResource bitmaps[] = {{IDB_ABOUT, AboutImage()}};
    static const ResourceModule module{
        VellumirDialogs(),
        strings,
        icons,
        bitmaps,
        // The four numbers come from the project's VERSION (the top-level CMakeLists.txt).
        VersionResource{{VELLUMIR_VERSION_NUMBERS}, {VELLUMIR_VERSION_NUMBERS}, u"Sorvane", u"Vellumir", u"Vellumir"},
    };
    return module;
}

}  // namespace

HINSTANCE VellumirResources() { return &Module(); }
