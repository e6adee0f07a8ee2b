// The shell: the folder picker with its item identifiers and allocator, and opening a document
// or address with the desktop's handler.
#pragma once

#include "platform/dialogs/winuser.h"
#include "platform/unknwn.h"

// The shell's task allocator, with the two methods that its items need.
struct IMalloc : IUnknown {
    virtual void* Alloc(std::size_t size) = 0;
    virtual void Free(void* block) = 0;

protected:
    ~IMalloc() = default;
};

inline constexpr IID IID_IMalloc{0x00000002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Gives the shell's allocator with a reference for the caller.
HRESULT SHGetMalloc(IMalloc** allocator);

// An item of the shell's namespace, allocated with the shell's allocator; opaque.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

using BFFCALLBACK = int (*)(HWND window, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFOW {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPWSTR pszDisplayName;
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};

// Shows the folder picker and waits for it; the chosen folder's item (the caller frees it with
// the shell's allocator), or null when the user cancelled. Only a zero root, no flags and no
// callback are served; the picker opens at the top of the file system.
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);

// Copies the file-system path of item into path, a buffer of MAX_PATH characters. FALSE, with
// an empty path, when the item is no file-system folder or its path does not fit.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE item, LPWSTR path);

// Performs operation on file. Only opening an address (operation "open" or null, file a URL with
// a scheme) is served, through the desktop's handler for that kind of address; nothing is ever
// run. A value above 32 on success, else an SE_ERR_* code.
HINSTANCE ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int showCommand);

inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_NOASSOC = 31;
