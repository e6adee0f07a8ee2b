#include "engine/import_engine.h"
#include "engine/store_call.h"
#include "store/store_commit.h"

namespace {

OEFolderWrapper RootFolder()
{
    ReturnedReference<IOEFolder> root;
    CheckFolderManagerCall(g_folderManager->GetFolder(0, root.Receive()), g_folderManager.GetInterfacePtr());
    return OEFolderWrapper(root.Get());
}

// A store may hold the last messages back until it is released, where a failure to store them
// could not be reported. Asking it to commit them first makes such a failure this run's failure.
void CommitStore()
{
    ReturnedReference<IStoreCommit> commit;
    if (FAILED(g_folderManager->QueryInterface(IID_IStoreCommit, reinterpret_cast<void**>(commit.Receive()))) ||
        commit.Get() == nullptr) {
        return;
    }
    if (const HRESULT hr = commit.Get()->Commit(); FAILED(hr)) {
        RaiseErrorAfterCall(hr, commit.Get(), IID_IStoreCommit);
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
