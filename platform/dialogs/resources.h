// Resources of a module: dialog templates, the string table, icons, bitmaps and the version
// block, as constant data that the module hands to the class library (AfxWinInit).
//
// Dialog positions and sizes are in dialog units, which the dialog's font turns into pixels.
// Images are PNG files embedded as bytes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dialogs/winuser.h"

class QPixmap;

struct DialogControlTemplate {
    DWORD style;  // WS_CHILD and WS_VISIBLE included
    DWORD exStyle;
    short x;
    short y;
    short cx;
    short cy;
    int id;  // IDC_STATIC (-1) for controls without an ID
    std::u16string_view windowClass;
    std::u16string_view text;
    WORD imageId = 0;  // an SS_BITMAP picture's bitmap resource, given instead of a text
};

struct DialogTemplate {
    DWORD style;
    DWORD exStyle;
    short cx;
    short cy;
    std::u16string_view caption;
    WORD pointSize;
    std::u16string_view typeface;
    std::span<const DialogControlTemplate> controls;
};

struct DialogResource {
    WORD id;
    const DialogTemplate* dialog;
};

struct StringResource {
    UINT id;
    std::u16string_view text;
};

using ImageBytes = std::span<const unsigned char>;

// One icon group: the same picture at several sizes.
struct IconResource {
    WORD id;
    std::span<const ImageBytes> images;
};

struct BitmapResource {
    WORD id;
    ImageBytes image;
};

struct VersionResource {
    WORD fileVersion[4];
    WORD productVersion[4];
    std::u16string_view companyName;
    std::u16string_view fileDescription;
    std::u16string_view productName;
};

struct ResourceModule {
    std::span<const DialogResource> dialogs;
    std::span<const StringResource> strings;
    std::span<const IconResource> icons;
    std::span<const BitmapResource> bitmaps;
    VersionResource version;
};

// The template of dialog id in module, or null.
const DialogTemplate* FindDialogTemplate(HINSTANCE module, WORD id);

// Copies string id into buffer (at most bufferMax - 1 characters and a NUL) and gives its length;
// 0 when the module has no such string. With bufferMax 0, *buffer receives a pointer to the
// read-only text and the result is its full length.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax);

// The icon group or bitmap named by an integer resource (MAKEINTRESOURCEW); null when missing.
// Loaded once per process and shared: the caller never destroys it. The shared images live until
// AfxWinTerm.
HICON LoadIconW(HINSTANCE module, LPCWSTR name);
const QPixmap* LoadBitmapResource(HINSTANCE module, WORD id);
