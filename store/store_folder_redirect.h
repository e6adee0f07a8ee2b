// An interface a store component may offer on its folders besides the store contract.
//
// A store may keep folders of its own that no import is to fill: a mail server empties its Junk
// and Trash mailboxes after some days, and gathers every message of the account in an All Mail
// mailbox, which is no folder of its own. A sub-folder that would land in one is made under
// another name instead; a program asks here, after CreateFolder, where a name went and why, so
// that its log can say so. A store that never does this answers E_NOINTERFACE.
#pragma once

#include "platform/oleauto.h"
#include "platform/unknwn.h"
#include "platform/windef.h"

struct IStoreFolderRedirect : IUnknown {
    // Whether CreateFolder of a sub-folder called name makes or finds a folder of another name: S_OK
    // with *folder that folder's name and *reason why, worded to follow "Folder <name> goes to
    // <folder>: ", new BSTRs that the caller frees; S_FALSE with both null when the folder keeps its
    // name. On failure both are null and the error information (ISupportErrorInfo for this
    // interface) says what failed.
    virtual HRESULT GetRedirect(BSTR name, BSTR* folder, BSTR* reason) = 0;

protected:
    ~IStoreFolderRedirect() = default;
};

inline constexpr IID IID_IStoreFolderRedirect{
    0x8c41e2d7, 0x6b93, 0x4a0f, {0xb5, 0x2e, 0x71, 0xd0, 0x3c, 0x9a, 0x48, 0xe6}};
constexpr const IID& InterfaceIid(InterfaceTag<IStoreFolderRedirect>) { return IID_IStoreFolderRedirect; }
