/*
 * Looks up resources in a ResourceModule's constant tables by ID and turns them into the forms
 * callers use. Each lookup is a linear search that takes the first entry with the ID, and a null
 * module gives nothing. Icons and bitmaps are decoded from PNG on first load and cached in the
 * module state by ID, so later calls return the same object.
 */
#include "platform/dialogs/resources.h"

#include <QIcon>
#include <QPixmap>
#include <algorithm>

#include "platform/dialogs/module_state.h"

namespace {

QPixmap PixmapFromPng(ImageBytes bytes)
{
    QPixmap pixmap;
    // A failed decode leaves the pixmap null and reports nothing.
    pixmap.loadFromData(bytes.data(), static_cast<uint>(bytes.size()), "PNG");
    return pixmap;
}

template <class Resource>
const Resource* FindById(std::span<const Resource> resources, UINT id)
{
    const auto found = std::find_if(resources.begin(), resources.end(), [id](const Resource& r) { return r.id == id; });
    return found == resources.end() ? nullptr : &*found;
}

}  // namespace

const DialogTemplate* FindDialogTemplate(HINSTANCE module, WORD id)
{
    if (module == nullptr) {
        return nullptr;
    }
    const DialogResource* found = FindById(module->dialogs, id);
    return found == nullptr ? nullptr : found->dialog;
}

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax)
{
    const StringResource* found = module == nullptr ? nullptr : FindById(module->strings, id);
    if (found == nullptr || buffer == nullptr) {
        return 0;
    }
    if (bufferMax == 0) {
        *reinterpret_cast<const WCHAR**>(buffer) = found->text.data();
        return static_cast<int>(found->text.size());
    }
    // Truncates to fit. With bufferMax 4 and a 10-character string, 3 characters are copied,
    // buffer[3] gets the NUL, and 3 is returned.
    const auto length = std::min(found->text.size(), static_cast<std::size_t>(bufferMax - 1));
    std::copy_n(found->text.data(), length, buffer);
    buffer[length] = u'\0';
    return static_cast<int>(length);
}

HICON LoadIconW(HINSTANCE module, LPCWSTR name)
{
    if (module == nullptr || !IS_INTRESOURCE(name)) {
        return nullptr;
    }
    // The ID is the low word of the integer name that IS_INTRESOURCE accepted.
    const auto id = static_cast<WORD>(reinterpret_cast<UINT_PTR>(name));
    auto& icons = GetModuleState().icons;
    if (const auto loaded = icons.find(id); loaded != icons.end()) {
        return loaded->second.get();
    }
    const IconResource* found = FindById(module->icons, id);
    if (found == nullptr) {
        return nullptr;
    }
    auto icon = std::make_unique<QIcon>();
    // Each size in the group becomes one pixmap of the icon.
    for (ImageBytes image : found->images) {
        icon->addPixmap(PixmapFromPng(image));
    }
    return icons.emplace(id, std::move(icon)).first->second.get();
}

const QPixmap* LoadBitmapResource(HINSTANCE module, WORD id)
{
    if (module == nullptr) {
        return nullptr;
    }
    auto& bitmaps = GetModuleState().bitmaps;
    if (const auto loaded = bitmaps.find(id); loaded != bitmaps.end()) {
        return loaded->second.get();
    }
    const BitmapResource* found = FindById(module->bitmaps, id);
    if (found == nullptr) {
        return nullptr;
    }
    return bitmaps.emplace(id, std::make_unique<QPixmap>(PixmapFromPng(found->image))).first->second.get();
}
