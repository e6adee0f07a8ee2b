/*
 * Finds or makes the store folder that a directory entry is imported into. ResolveTargetFolder
 * sends a top-level entry named like the sent folder to the store's Sent Items folder, otherwise
 * reuses a child of parent whose name matches, and otherwise creates the child and fetches it by
 * the id returned. Each store call goes through CheckFolderCall or CheckFolderManagerCall, so a
 * failed call raises com_error instead of returning a result.
 */
#include "engine/import_engine.h"
#include "engine/store_call.h"
#include "platform/com_ptr.h"
#include "platform/owned_bstr.h"
#include "platform/wide_print.h"
#include "store/string_conversions.h"

namespace {

// Only at depth 0 and only with a non-empty sentName, so nested entries are never redirected.
bool IsSentRedirect(std::int32_t depth, const std::u16string& entryName, const std::u16string& sentName)
{
    return depth == 0 && !sentName.empty() && sentName == entryName;
}

OEFolderWrapper SentItemsFolder()
{
    ComPtr<IOEFolder> folder;
    CheckFolderManagerCall(g_folderManager->GetSentItemsFolder(folder.Receive()), g_folderManager.GetInterfacePtr());
    return OEFolderWrapper(folder.Get());
}

OEFolderWrapper FolderById(LONG id)
{
    ComPtr<IOEFolder> folder;
    CheckFolderManagerCall(g_folderManager->GetFolder(id, folder.Receive()), g_folderManager.GetInterfacePtr());
    return OEFolderWrapper(folder.Get());
}

OEFolderWrapper FirstChild(const OEFolderWrapper& parent)
{
    ComPtr<IOEFolder> child;
    CheckFolderCall(parent->GetFirstChild(child.Receive()), parent.GetInterfacePtr());
    return OEFolderWrapper(child.Get());
}

// Asked of the parent, never of the child: the parent keeps the position of the iteration.
OEFolderWrapper NextChild(const OEFolderWrapper& parent)
{
    ComPtr<IOEFolder> child;
    CheckFolderCall(parent->GetNextChild(child.Receive()), parent.GetInterfacePtr());
    return OEFolderWrapper(child.Get());
}

std::u16string FolderName(const OEFolderWrapper& folder)
{
    OwnedBstr name;
    CheckFolderCall(folder->GetName(name.Receive()), folder.GetInterfacePtr());
    return BstrToWide(name.Get());
}

LONG CreateChildFolder(const OEFolderWrapper& parent, const std::u16string& name)
{
    const OwnedBstr folderName(WideToBstr(name.c_str()));
    LONG id = 0;
    CheckFolderCall(parent->CreateFolder(folderName.Get(), &id), parent.GetInterfacePtr());
    return id;
}

}  // namespace

ImportEngine::TargetFolder ImportEngine::ResolveTargetFolder(const OEFolderWrapper& parent,
                                                             const std::u16string& entryName, std::int32_t depth,
                                                             const std::u16string& sentName)
{
    if (IsSentRedirect(depth, entryName, sentName)) {
        return {SentItemsFolder()};
    }
    if (const OEFolderWrapper existing = FindChildFolder(parent, entryName); !existing.IsEmpty()) {
        return {existing};
    }
    const LONG id = CreateChildFolder(parent, entryName);
    // An id of -1 from a call that did not report failure is treated as no folder made: reported,
    // and returned with no folder and the second member set to true.
    if (id == -1) {
        wprintf(u"Cannot create folder %s", entryName.c_str());
        return {OEFolderWrapper(), true};
    }
    return {FolderById(id)};
}

OEFolderWrapper ImportEngine::FindChildFolder(const OEFolderWrapper& parent, const std::u16string& name)
{
    if (parent.IsEmpty()) {
        RaiseError(E_POINTER);
    }
    OEFolderWrapper child = FirstChild(parent);
    // Exact name comparison, one child at a time; an empty child ends the walk, so with no match
    // the empty wrapper comes back and the caller creates the folder.
    while (!child.IsEmpty() && FolderName(child) != name) {
        child = NextChild(parent);
    }
    return child;
}
