#include <optional>

#include "engine/import_engine.h"
#include "engine/store_call.h"
#include "platform/com_ptr.h"
#include "platform/errorinfo.h"
#include "platform/owned_bstr.h"
#include "store/store_commit.h"
#include "store/store_location.h"
#include "store/string_conversions.h"

namespace {

OEFolderWrapper RootFolder()
{
    ComPtr<IOEFolder> root;
    CheckFolderManagerCall(g_folderManager->GetFolder(0, root.Receive()), g_folderManager.GetInterfacePtr());
    return OEFolderWrapper(root.Get());
}

// A store may hold the last messages back until it is released, where a failure to store them
// could not be reported. Asking it to commit them first makes such a failure this run's failure.
void CommitStore()
{
    ComPtr<IStoreCommit> commit;
    if (FAILED(g_folderManager->QueryInterface(IID_IStoreCommit, commit.ReceiveVoid())) || !commit) {
        return;
    }
    if (const HRESULT hr = commit->Commit(); FAILED(hr)) {
        RaiseErrorAfterCall(hr, commit.Get(), IID_IStoreCommit);
    }
}

// The directory the store keeps on this machine; none for a store kept elsewhere.
std::optional<DirectoryAtPath> StoreDirectory()
{
    ComPtr<IStoreLocation> location;
    if (FAILED(g_folderManager->QueryInterface(IID_IStoreLocation, location.ReceiveVoid())) || !location) {
        return std::nullopt;
    }
    OwnedBstr directory;
    if (const HRESULT hr = location->GetLocalDirectory(directory.Receive()); FAILED(hr)) {
        RaiseErrorAfterCall(hr, location.Get(), IID_IStoreLocation);
    }
    return DirectoryAtPath(BstrToWide(directory.Get()));
}

// Raises com_error for hr with an error object of its own that carries description, so that a
// front end shows this text rather than the system's for hr.
[[noreturn]] void RaiseErrorWithDescription(HRESULT hr, std::u16string description)
{
    std::u16string source = u"Vellumir";
    ComPtr<ICreateErrorInfo> created;
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(CreateErrorInfo(created.Receive())) && created &&
        SUCCEEDED(created->SetDescription(description.data())) && SUCCEEDED(created->SetSource(source.data())) &&
        SUCCEEDED(created->QueryInterface(IID_IErrorInfo, info.ReceiveVoid()))) {
        throw com_error(hr, info.Get());
    }
    RaiseError(hr);
}

// Importing from inside the store would turn the store's own files into messages and folders of
// the same store, so such a run is refused before anything is written.
void RefuseDirectoryInsideStore(const std::u16string& path, std::optional<DirectoryAtPath>& storeDirectory)
{
    if (!storeDirectory) {
        return;
    }
    // A store directory that does not exist yet holds nothing, the chosen directory included.
    const std::optional<DirectoryIdentity> store = storeDirectory->Identity();
    if (store && LiesWithin(path, *store)) {
        RaiseErrorWithDescription(E_INVALIDARG, u"The directory " + path + u" lies inside the message store " +
                                                    storeDirectory->Path() +
                                                    u": choose a directory outside the store to import from");
    }
}

}  // namespace

void ImportEngine::DoImport()
{
    m_nextRow = 0;
    m_totalEntries = 0;
    DeleteAllRows();
    std::u16string path = ReadEditText(IDC_PATH);
    std::u16string sentName = ReadEditText(IDC_SENT);

    g_folderManager.CreateInstance();
    if (g_folderManager.IsEmpty()) {
        RaiseError(E_POINTER);
    }
    m_storeDirectory = StoreDirectory();
    RefuseDirectoryInsideStore(path, m_storeDirectory);
    const OEFolderWrapper root = RootFolder();
    ImportTree(std::move(path), root, std::move(sentName));
    CommitStore();
    // Emptied after a stopped run as after a finished one; the root folder goes after it.
    g_folderManager = OEFolderManagerWrapper();
}

void ImportEngine::ImportTree(std::u16string path, OEFolderWrapper root, std::u16string sentName)
{
    SetProgressPos(0);
    InsertRow(m_nextRow++, u"Analyzing...");
    PumpMessages();

    ProcessDirectory(true, path, root, 0, sentName);
    SetProgressRange(m_totalEntries);
    m_progressPos = 0;
    if (m_stopRequested) {
        return;
    }
    ProcessDirectory(false, std::move(path), root, 0, std::move(sentName));
}
