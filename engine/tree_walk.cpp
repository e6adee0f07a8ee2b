#include <string>

#include "engine/import_engine.h"
#include "engine/scoped_handles.h"
#include "platform/wide_print.h"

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
        BeginRow(walk);
    }
    if (WalkEntries(walk)) {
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

void ImportEngine::BeginRow(DirectoryWalk& walk)
{
    // A directory the analysis pass never saw is entered into the table with 0.
    walk.expected = m_entryCounts[walk.path];
    walk.row = m_nextRow++;
    InsertRow(walk.row, walk.path);
    wprintf(u"Processing %s\n", walk.path.c_str());
}

bool ImportEngine::WalkEntries(DirectoryWalk& walk)
{
    WIN32_FIND_DATAW entry{};
    const FindHandle find(FindFirstFileW((walk.path + u"/*.*").c_str(), &entry));
    if (!find.IsValid()) {
        // A directory that cannot be listed (unreadable, gone meanwhile, its path too long) is no
        // empty folder: its messages stay behind, so the run says so and its row ends "Error".
        if (!walk.analysis) {
            wprintf(u"Cannot open directory %s", walk.path.c_str());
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
    switch (ImportMessageFile(walk.path, name, walk.folder)) {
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
    const TargetFolder target = ResolveTargetFolder(walk.folder, name, walk.depth, walk.sentName);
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
            wprintf(u"Skipping %s: %s\n", path.c_str(), reason);
        }
        return false;
    }
    const auto [first, isFirst] = m_walkedDirectories.try_emplace(*identity, path);
    if (!isFirst && !walk.analysis) {
        wprintf(u"Skipping %s: already walked as %s\n", path.c_str(), first->second.c_str());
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
        SetRowProgress(walk.row, std::u16string(walk.error ? kRowError : kRowDone));
    }
    wprintf(u"Processed %s (%d messages)\n", walk.path.c_str(), walk.messages);
}
