#include "engine/import_engine.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "engine/described_error.h"
#include "engine/mbox_reader.h"
#include "engine/mail_directory.h"
#include "engine/scoped_handles.h"
#include "mail/header_fields.h"
#include "engine/store_call.h"
#include "engine/thunderbird_profile.h"
#include "platform/com_ptr.h"
#include "platform/owned_bstr.h"
#include "platform/wide_print.h"
#include "store/failure_text.h"
#include "store/message_refusal.h"
#include "store/store_commit.h"
#include "store/store_folder_redirect.h"
#include "store/store_keywords_left_out.h"
#include "store/store_location.h"
#include "store/store_message_refusals.h"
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
    const ComPtr<IStoreCommit> commit = g_folderManager.As<IStoreCommit>();
    if (!commit) {
        return;
    }
    if (const HRESULT hr = commit->Commit(); FAILED(hr)) {
        RaiseErrorAfterCall(hr, commit.Get(), IID_IStoreCommit);
    }
}

}  // namespace

// Messages whose folder could not keep some of their flags or keywords were stored without them:
// the log names each folder that lost any, once the store has committed what it held back.
void ImportEngine::ReportKeywordsLeftOut()
{
    const ComPtr<IStoreKeywordsLeftOut> keywords = g_folderManager.As<IStoreKeywordsLeftOut>();
    if (!keywords) {
        return;
    }
    // Each answer names a folder after the last one, so the walk ends even with a store that
    // repeats itself.
    for (LONG after = -1;;) {
        LONG folderId = -1;
        OwnedBstr folder;
        LONGLONG count = 0;
        const HRESULT hr = keywords->GetKeywordsLeftOut(after, &folderId, folder.Receive(), &count);
        if (FAILED(hr)) {
            RaiseErrorAfterCall(hr, keywords.Get(), IID_IStoreKeywordsLeftOut);
        }
        if (hr != S_OK || folderId <= after) {
            return;
        }
        const std::string digits = std::to_string(count);
        WriteLog(FormatWide(u"Keywords left out in %s: %s\n", BstrToWide(folder.Get()).c_str(),
                            std::u16string(digits.begin(), digits.end()).c_str()));
        after = folderId;
    }
}

namespace {

// The directory the store keeps on this machine; none for a store kept elsewhere.
std::optional<DirectoryAtPath> StoreDirectory()
{
    const ComPtr<IStoreLocation> location = g_folderManager.As<IStoreLocation>();
    if (!location) {
        return std::nullopt;
    }
    OwnedBstr directory;
    if (const HRESULT hr = location->GetLocalDirectory(directory.Receive()); FAILED(hr)) {
        RaiseErrorAfterCall(hr, location.Get(), IID_IStoreLocation);
    }
    return DirectoryAtPath(BstrToWide(directory.Get()));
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
    m_messageNumber = 0;
    m_unsettled.clear();
    m_errorRows.clear();
    m_openRows.clear();
    m_expungedMessages = 0;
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
    const SourceKind kind = m_sourceKind == SourceKind::Detect ? DetectSourceKind(path) : m_sourceKind;
    switch (kind) {
    case SourceKind::Detect:
    case SourceKind::ExportTree:
        ImportTree(std::move(path), root, std::move(sentName));
        break;
    case SourceKind::Profile:
    case SourceKind::MailDirectory:
    case SourceKind::Mbox:
        ImportSource(kind, path, root, sentName);
        break;
    }
    try {
        CommitStore();
    } catch (const com_error&) {
        ReportLateRefusals();
        throw;
    }
    ReportLateRefusals();
    ReportKeywordsLeftOut();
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

namespace {

std::u16string AsciiToWide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string ProgressText(std::int32_t begun, std::int32_t expected)
{
    return AsciiToWide("(" + std::to_string(begun) + " / " + std::to_string(expected) + ")");
}

}  // namespace

// The state of one directory's walk; one lives on the stack of every open ProcessDirectory call.
struct ImportEngine::DirectoryWalk {
    bool analysis;
    const std::u16string& path;
    const OEFolderWrapper& folder;
    std::int32_t depth;
    const std::u16string& sentName;
    std::int32_t row = 0;
    std::int32_t expected = 0;
    std::int32_t begun = 0;
    bool error = false;
    std::int32_t messages = 0;
    // Looking each sub-directory up among the folder's children afresh would make a directory of
    // many sub-directories cost the square of their number.
    ChildLookup childFolders = {};
};

void ImportEngine::ProcessDirectory(bool analysis, std::u16string path, OEFolderWrapper folder, std::int32_t depth,
                                    std::u16string sentName)
{
    if (m_stopRequested) {
        return;
    }
    if (depth == 0) {
        BeginPass(path);
    }
    DirectoryWalk walk{analysis, path, folder, depth, sentName};
    if (!analysis) {
        // A directory the analysis pass never saw is entered into the table with 0.
        BeginRow(walk, m_entryCounts[walk.path]);
    }
    const bool walked = WalkEntries(walk);
    if (!analysis) {
        m_openRows.erase(walk.row);
    }
    if (walked) {
        FinishDirectory(walk);
    }
}

// Each pass decides afresh, from the chosen directory, which way in to each directory is the
// first; both passes meet the same tree in the same order, so they decide alike.
void ImportEngine::BeginPass(const std::u16string& path)
{
    m_walkedDirectories.clear();
    if (const std::optional<DirectoryIdentity> identity = IdentifyDirectory(path)) {
        m_walkedDirectories.emplace(*identity, path);
    }
}

void ImportEngine::BeginRow(DirectoryWalk& walk, std::int32_t expected)
{
    walk.expected = expected;
    walk.row = m_nextRow++;
    m_openRows.insert(walk.row);
    InsertRow(walk.row, walk.path);
    WriteLog(FormatWide(u"Processing %s\n", walk.path.c_str()));
}

bool ImportEngine::WalkEntries(DirectoryWalk& walk)
{
    WIN32_FIND_DATAW entry{};
    const FindHandle find(FindFirstFileW((walk.path + u"/*.*").c_str(), &entry));
    if (!find.IsValid()) {
        // A directory that cannot be listed (unreadable, gone meanwhile, its path too long) is no
        // empty folder: its messages stay behind, so the run says so and its row ends "Error".
        if (!walk.analysis) {
            WriteLog(FormatWide(u"Cannot open directory %s", walk.path.c_str()));
            walk.error = true;
        }
        return true;
    }
    do {
        if (!walk.analysis && TakeProgressStep(walk)) {
            return false;
        }
        PumpMessages();
        ++walk.begun;
        ProcessEntry(walk, entry.cFileName, entry.dwFileAttributes);
    } while (FindNextFileW(find.Get(), &entry));
    return true;
}

bool ImportEngine::TakeProgressStep(DirectoryWalk& walk)
{
    SetRowProgress(walk.row, ProgressText(walk.begun, walk.expected));
    SetProgressPos(m_progressPos);
    ++m_progressPos;
    return m_stopRequested;
}

void ImportEngine::ProcessEntry(DirectoryWalk& walk, const std::u16string& name, DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ProcessSubDirectory(walk, name, (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
        return;
    }
    if (walk.analysis) {
        return;
    }
    ApplyOutcome(walk, ImportMessageFile(walk.path, name, walk.folder, walk.row));
}

void ImportEngine::ApplyOutcome(DirectoryWalk& walk, FileOutcome outcome)
{
    switch (outcome) {
    case FileOutcome::MessageCreated:
        ++walk.messages;
        break;
    case FileOutcome::Failed:
        walk.error = true;
        break;
    case FileOutcome::Skipped:
        break;
    }
}

void ImportEngine::ProcessSubDirectory(DirectoryWalk& walk, const std::u16string& name, bool isLink)
{
    if (name == u"." || name == u"..") {
        return;
    }
    // The exporter's filter log sits beside the top-level folders and is no folder of mail.
    if (walk.depth == 0 && name == u"filterlog.html") {
        return;
    }
    std::u16string subPath = walk.path + u'/' + name;
    if (!ClaimSubDirectory(walk, subPath, isLink)) {
        return;
    }
    if (walk.analysis) {
        ProcessDirectory(true, std::move(subPath), OEFolderWrapper(), walk.depth + 1, walk.sentName);
        return;
    }
    const TargetFolder target = ResolveTargetFolder(walk.folder, walk.childFolders, name, walk.depth, walk.sentName);
    if (target.folder.IsEmpty()) {
        walk.error = walk.error || target.creationRefused;
        return;
    }
    ProcessDirectory(false, std::move(subPath), target.folder, walk.depth + 1, walk.sentName);
}

// Links can lead into the same directory many times (a cycle, or two links side by side at every
// level, which multiplies the tree without end), and a tree can hold the store the run is
// writing, or link into it. Passed-over sub-directories stay counted entries of their parent, and
// are no failure.
bool ImportEngine::ClaimSubDirectory(const DirectoryWalk& walk, const std::u16string& path, bool isLink)
{
    const std::optional<DirectoryIdentity> identity = IdentifyDirectory(path);
    if (!identity) {
        return true;
    }
    if (const char16_t* reason = StoreReason(*identity, path, isLink)) {
        if (!walk.analysis) {
            WriteLog(FormatWide(u"Skipping %s: %s\n", path.c_str(), reason));
        }
        return false;
    }
    const auto [first, isFirst] = m_walkedDirectories.try_emplace(*identity, path);
    if (!isFirst && !walk.analysis) {
        WriteLog(FormatWide(u"Skipping %s: already walked as %s\n", path.c_str(), first->second.c_str()));
    }
    return isFirst;
}

const char16_t* ImportEngine::StoreReason(const DirectoryIdentity& identity, const std::u16string& path, bool isLink)
{
    if (!m_storeDirectory) {
        return nullptr;
    }
    if (m_storeDirectory->Is(identity)) {
        return u"it holds the message store";
    }
    // The chosen directory lies outside the store, and so does every real sub-directory below it
    // but the store's own; only a link can lead inside.
    const std::optional<DirectoryIdentity> store = m_storeDirectory->Identity();
    if (isLink && store && LiesWithin(path, *store)) {
        return u"it lies inside the message store";
    }
    return nullptr;
}

void ImportEngine::FinishDirectory(DirectoryWalk& walk)
{
    if (walk.analysis) {
        m_entryCounts[walk.path] = walk.begun;
        m_totalEntries += walk.begun;
    } else {
        // A message of the directory may have been refused since its walk handed it over.
        const bool error = walk.error || m_errorRows.contains(walk.row);
        if (error) {
            m_errorRows.insert(walk.row);
        }
        SetRowProgress(walk.row, std::u16string(error ? kRowError : kRowDone));
    }
    WriteLog(FormatWide(u"Processed %s (%d messages)\n", walk.path.c_str(), walk.messages));
}

namespace {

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
    // A refusal (-1) may tell its reason as error information, though the call succeeds: whatever
    // the thread held before must not pass for it.
    SetErrorInfo(0, nullptr);
    CheckFolderCall(parent->CreateFolder(folderName.Get(), &id), parent.GetInterfacePtr());
    return id;
}

// Why the store refused to create a folder, as the error information that its CreateFolder left
// tells it; empty when it left none.
std::u16string CreationRefusal(const OEFolderWrapper& parent)
{
    const ComPtr<IErrorInfo> info = TakeErrorInfo(parent.GetInterfacePtr(), IID_IOEFolder);
    return info ? FailureText(com_error(E_FAIL, info.Get())) : std::u16string();
}

}  // namespace

// A store may make a folder under another name than the directory's (a mail server's Junk or
// Trash, which it empties by itself, lies beside one called "Imported Junk"): the log says where
// the directory's messages went and why.
void ImportEngine::ReportRedirect(const OEFolderWrapper& parent, const std::u16string& entryName)
{
    const ComPtr<IStoreFolderRedirect> redirect = As<IStoreFolderRedirect>(parent.GetInterfacePtr());
    if (!redirect) {
        return;
    }
    const OwnedBstr name(WideToBstr(entryName.c_str()));
    OwnedBstr folder;
    OwnedBstr reason;
    const HRESULT hr = redirect->GetRedirect(name.Get(), folder.Receive(), reason.Receive());
    if (FAILED(hr)) {
        RaiseErrorAfterCall(hr, redirect.Get(), IID_IStoreFolderRedirect);
    }
    if (hr == S_OK) {
        WriteLog(FormatWide(u"Folder %s goes to %s: %s\n", entryName.c_str(), BstrToWide(folder.Get()).c_str(),
                            BstrToWide(reason.Get()).c_str()));
    }
}

ImportEngine::TargetFolder ImportEngine::ResolveTargetFolder(const OEFolderWrapper& parent, ChildLookup& children,
                                                             const std::u16string& entryName, std::int32_t depth,
                                                             const std::u16string& sentName)
{
    if (IsSentRedirect(depth, entryName, sentName)) {
        return {SentItemsFolder()};
    }
    if (const OEFolderWrapper existing = FindChildFolder(parent, children, entryName); !existing.IsEmpty()) {
        return {existing};
    }
    const LONG id = CreateChildFolder(parent, entryName);
    if (id == -1) {
        std::u16string line = FormatWide(u"Cannot create folder %s", entryName.c_str());
        if (const std::u16string reason = CreationRefusal(parent); !reason.empty()) {
            line += FormatWide(u": %s\n", reason.c_str());
        }
        WriteLog(line);
        return {OEFolderWrapper(), true};
    }
    ReportRedirect(parent, entryName);
    return {FolderById(id)};
}

OEFolderWrapper ImportEngine::FindChildFolder(const OEFolderWrapper& parent, ChildLookup& children,
                                              const std::u16string& name)
{
    if (parent.IsEmpty()) {
        RaiseError(E_POINTER);
    }
    if (const auto seen = children.seen.find(name); seen != children.seen.end()) {
        OEFolderWrapper child = seen->second;
        children.seen.erase(seen);
        return child;
    }
    while (!children.ended) {
        OEFolderWrapper child = children.started ? NextChild(parent) : FirstChild(parent);
        children.started = true;
        if (child.IsEmpty()) {
            children.ended = true;
            break;
        }
        std::u16string childName = FolderName(child);
        if (childName == name) {
            return child;
        }
        children.seen.try_emplace(std::move(childName), child);
    }
    return OEFolderWrapper();
}

namespace {

// Memory that runs out for one message (its buffer, its source, the store's copy of it) fails
// that file alone; the next file may well fit.
std::u16string NoMemoryLine(DWORD size, const std::u16string& entryName)
{
    return FormatWide(u"Cannot allocate buffer %d for file %s", static_cast<std::int32_t>(size), entryName.c_str());
}

// The message source of the bytes read, NULs included; none when there is no memory for it.
std::optional<OwnedBstr> MessageSource(const char* bytes, DWORD count)
{
    try {
        return OwnedBstr(MultiByteToBstrLen(bytes, count));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

bool FailsMessageAlone(HRESULT hr) { return hr == STORE_E_MESSAGE_REFUSED || hr == E_OUTOFMEMORY; }

// The file's line for a CreateMessage that failed that message alone. The call's error
// information is taken off the thread with it, so that no later failure is described by it.
std::u16string MessageFailureLine(HRESULT hr, IOEFolder* folder, DWORD size, const std::u16string& entryName)
{
    try {
        RaiseErrorAfterCall(hr, folder, IID_IOEFolder);
    } catch (const com_error& failure) {
        if (hr == E_OUTOFMEMORY) {
            return NoMemoryLine(size, entryName);
        }
        return FormatWide(kMessageRefusedLine, entryName.c_str(), FailureText(failure).c_str());
    }
}

}  // namespace

ImportEngine::FileOutcome ImportEngine::ImportMessageFile(const std::u16string& directoryPath,
                                                          const std::u16string& entryName,
                                                          const OEFolderWrapper& folder, std::int32_t row)
{
    const std::u16string filePath = directoryPath + u'/' + entryName;
    const FileHandle file(CreateFileW(filePath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.IsValid()) {
        WriteLog(FormatWide(u"Error opening file %s", entryName.c_str()));
        return FileOutcome::Failed;
    }
    // With the high part asked for, INVALID_FILE_SIZE is also a valid low part: only the
    // error code tells a failed query.
    DWORD sizeHigh = 0;
    const DWORD size = GetFileSize(file.Get(), &sizeHigh);
    if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        return FileOutcome::Skipped;
    }
    // A message is handed over whole or not at all: the 32-bit size would cut a file of 4 GiB or
    // more short, and the conversion counts in int, its terminator included.
    if (sizeHigh != 0 || size > kLargestMessage) {
        WriteLog(FormatWide(u"File too large %s", entryName.c_str()));
        return FileOutcome::Failed;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) {
        WriteLog(NoMemoryLine(size, entryName));
        return FileOutcome::Failed;
    }
    DWORD bytesRead = 0;
    if (!ReadFile(file.Get(), buffer.get(), size, &bytesRead, nullptr)) {
        WriteLog(FormatWide(u"Cannot read file %s", entryName.c_str()));
        return FileOutcome::Failed;
    }
    // Every byte read is the message's, a NUL byte too: two files that differ only after one are
    // two messages.
    const std::optional<OwnedBstr> source = MessageSource(buffer.get(), std::min(bytesRead, size));
    if (!source) {
        WriteLog(NoMemoryLine(size, entryName));
        return FileOutcome::Failed;
    }
    // The bytes are in the source now; freed before the store makes its own copy, so that a large
    // message is held three times at most, not four.
    buffer.reset();
    return CreateMessage(*source, size, entryName, folder, row);
}

ImportEngine::FileOutcome ImportEngine::CreateMessage(const OwnedBstr& source, DWORD size, const std::u16string& name,
                                                      const OEFolderWrapper& folder, std::int32_t row)
{
    if (folder.IsEmpty()) {
        RaiseError(E_POINTER);
    }
    ComPtr<IOEMessage> message;
    const LONG number = ++m_messageNumber;
    const HRESULT hr = folder->CreateMessage(source.Get(), 0, message.Receive());
    if (FailsMessageAlone(hr)) {
        WriteLog(MessageFailureLine(hr, folder.GetInterfacePtr(), size, name));
        ReportLateRefusals();
        return FileOutcome::Failed;
    }
    if (FAILED(hr)) {
        ReportRefusalsBeforeFailure(hr, folder.GetInterfacePtr());
    }
    m_unsettled.emplace(number, UnsettledMessage{name, row});
    ReportLateRefusals();
    return FileOutcome::MessageCreated;
}

void ImportEngine::ReportRefusalsBeforeFailure(HRESULT hr, IOEFolder* folder)
{
    // The failure's error information is taken first: asking for the refusals is another call.
    try {
        RaiseErrorAfterCall(hr, folder, IID_IOEFolder);
    } catch (const com_error&) {
        ReportLateRefusals();
        throw;
    }
}

void ImportEngine::ReportLateRefusals()
{
    const ComPtr<IStoreMessageRefusals> refusals = g_folderManager.As<IStoreMessageRefusals>();
    if (!refusals) {
        m_unsettled.clear();
        return;
    }
    for (;;) {
        LONG number = 0;
        OwnedBstr reason;
        const HRESULT hr = refusals->TakeMessageRefusal(&number, reason.Receive());
        if (FAILED(hr)) {
            RaiseErrorAfterCall(hr, refusals.Get(), IID_IStoreMessageRefusals);
        }
        if (hr != S_OK) {
            break;
        }
        // Each message is refused once: a number not waiting here (never handed over, settled,
        // or refused already) is the store's fault, and ends the loop with a store that repeats.
        const auto refused = m_unsettled.find(number);
        if (refused == m_unsettled.end()) {
            RaiseErrorWithDescription(E_UNEXPECTED, u"The store refused a message it had not been given (number " +
                                                        AsciiToWide(std::to_string(number)) + u")");
        }
        WriteLog(FormatWide(kMessageRefusedLine, refused->second.entryName.c_str(), BstrToWide(reason.Get()).c_str()));
        MarkRowFailed(refused->second.row);
        m_unsettled.erase(refused);
    }
    LONG settled = 0;
    if (const HRESULT hr = refusals->GetSettledMessages(&settled); FAILED(hr)) {
        RaiseErrorAfterCall(hr, refusals.Get(), IID_IStoreMessageRefusals);
    }
    m_unsettled.erase(m_unsettled.begin(), m_unsettled.lower_bound(settled));
}

void ImportEngine::MarkRowFailed(std::int32_t row)
{
    if (m_errorRows.insert(row).second && !m_openRows.contains(row)) {
        SetRowProgress(row, std::u16string(kRowError));
    }
}

namespace {

SourceFolder SourceFolders(SourceKind kind, const std::u16string& path)
{
    switch (kind) {
    case SourceKind::Profile:
        return ProfileFolders(path);
    case SourceKind::Mbox:
        return MboxFolders(path);
    default:
        return MailDirectoryFolders(path);
    }
}

}  // namespace

void ImportEngine::ImportSource(SourceKind kind, const std::u16string& path, const OEFolderWrapper& root,
                                const std::u16string& sentName)
{
    SetProgressPos(0);
    InsertRow(m_nextRow++, u"Analyzing...");
    PumpMessages();

    const SourceFolder top = SourceFolders(kind, path);
    for (const std::u16string& note : top.notes) {
        WriteLog(note);
    }
    m_sourceCounts.clear();
    ProcessSourceFolder(true, top, root, 0, sentName);
    SetProgressRange(m_totalEntries);
    m_progressPos = 0;
    if (m_stopRequested) {
        return;
    }
    ProcessSourceFolder(false, top, root, 0, sentName);
}

void ImportEngine::ProcessSourceFolder(bool analysis, const SourceFolder& source, const OEFolderWrapper& folder,
                                       std::int32_t depth, const std::u16string& sentName)
{
    if (m_stopRequested) {
        return;
    }
    DirectoryWalk walk{analysis, source.path, folder, depth, sentName};
    if (!analysis) {
        BeginRow(walk, m_sourceCounts[&source]);
    }
    const bool walked = WalkSourceFolder(walk, source);
    if (!analysis) {
        m_openRows.erase(walk.row);
    }
    if (!walked) {
        return;
    }
    if (analysis) {
        m_sourceCounts[&source] = walk.begun;
        m_totalEntries += walk.begun;
        WriteLog(FormatWide(u"Processed %s (%d messages)\n", walk.path.c_str(), walk.messages));
        return;
    }
    FinishDirectory(walk);
}

// The folder's messages first, then its sub-folders: one entry each, as a directory's files and
// sub-directories are.
bool ImportEngine::WalkSourceFolder(DirectoryWalk& walk, const SourceFolder& source)
{
    if (!WalkSourceMessages(walk, source)) {
        return false;
    }
    for (const SourceFolder& child : source.children) {
        if (!walk.analysis && TakeProgressStep(walk)) {
            return false;
        }
        PumpMessages();
        ++walk.begun;
        if (walk.analysis) {
            ProcessSourceFolder(true, child, OEFolderWrapper(), walk.depth + 1, walk.sentName);
            continue;
        }
        const TargetFolder target =
            ResolveTargetFolder(walk.folder, walk.childFolders, child.name, walk.depth, walk.sentName);
        if (target.folder.IsEmpty()) {
            walk.error = walk.error || target.creationRefused;
            continue;
        }
        ProcessSourceFolder(false, child, target.folder, walk.depth + 1, walk.sentName);
    }
    return true;
}

bool ImportEngine::WalkSourceMessages(DirectoryWalk& walk, const SourceFolder& source)
{
    FolderMessages messages(source);
    SourceMessage message;
    for (;;) {
        const FolderMessages::Result result = messages.Next(message, !walk.analysis);
        if (result == FolderMessages::Result::End) {
            return true;
        }
        if (result == FolderMessages::Result::NotMbox) {
            if (!walk.analysis) {
                WriteLog(FormatWide(u"Not an mbox file %s: it does not start with an envelope line (\"From \") and a "
                                    u"header line\n",
                                    source.messagePath.c_str()));
                walk.error = true;
            }
            return true;
        }
        if (result != FolderMessages::Result::Message) {
            // The counting pass meets the same failure; the import pass says it once.
            if (!walk.analysis) {
                const char16_t* line =
                    result == FolderMessages::Result::CannotOpen ? u"Error opening file %s" : u"Cannot read file %s";
                WriteLog(FormatWide(line, messages.FailedName().c_str()));
                walk.error = true;
            }
            return true;
        }
        if (!walk.analysis && TakeProgressStep(walk)) {
            return false;
        }
        PumpMessages();
        ++walk.begun;
        if (!walk.analysis) {
            ImportSourceMessage(walk, source, message);
        }
    }
}

namespace {

constexpr std::uint32_t kMozillaExpunged = 0x0008;
constexpr std::uint32_t kMozillaPartial = 0x0400;

std::uint32_t MozillaStatus(const std::string& message)
{
    return vellumir::mail::HexFieldValue(vellumir::mail::ReadHeaderFields(message).mozillaStatus, 4).value_or(0);
}

}  // namespace

void ImportEngine::ImportSourceMessage(DirectoryWalk& walk, const SourceFolder& source, SourceMessage& message)
{
    if (message.inFile) {
        ApplyOutcome(walk, ImportMessageFile(source.messagePath, message.name, walk.folder, walk.row));
        return;
    }
    if (message.tooLarge) {
        WriteLog(FormatWide(u"File too large %s", message.name.c_str()));
        walk.error = true;
        return;
    }
    // Deleted in Thunderbird and waiting for the folder's compaction: the user no longer has it.
    const std::uint32_t status = MozillaStatus(message.bytes);
    if ((status & kMozillaExpunged) != 0) {
        ++m_expungedMessages;
        return;
    }
    if ((status & kMozillaPartial) != 0) {
        WriteLog(FormatWide(u"Importing %s as it is: only part of it was downloaded\n", message.name.c_str()));
    }
    const DWORD size = static_cast<DWORD>(message.size);
    std::optional<OwnedBstr> bytes = MessageSource(message.bytes.data(), size);
    if (!bytes) {
        WriteLog(NoMemoryLine(size, message.name));
        walk.error = true;
        return;
    }
    // Freed before the store makes its own copy, as a message file's buffer is.
    std::string().swap(message.bytes);
    ApplyOutcome(walk, CreateMessage(*bytes, size, message.name, walk.folder, walk.row));
}

void ImportEngine::AddLogLine(const std::u16string&) {}

void ImportEngine::WriteLog(const std::u16string& text)
{
    wprintf(u"%s", text.c_str());
    AddLogLine(text.ends_with(u'\n') ? text.substr(0, text.size() - 1) : text);
}
