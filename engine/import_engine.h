// The import run: two passes over a directory tree, one that counts entries and one that turns
// sub-directories into store folders and files into messages.
//
// The engine talks to its window only through the view operations below; the main dialog
// derives from this class and provides them, and so do other front ends and the tests.
// Store failures leave a run as com_error (or std::bad_alloc / std::runtime_error from the
// string conversions), except what fails one message alone, which is that file's failure,
// written to the log with its name: the store's refusal of that message
// (STORE_E_MESSAGE_REFUSED) and memory that runs out for it (in its conversion, or
// E_OUTOFMEMORY from CreateMessage), also when the store learns of the refusal later and tells
// it through IStoreMessageRefusals: the file is then named in the log and its directory's row
// ends "Error", even one that showed "Done" already. A store that names its directory on this machine
// (IStoreLocation) is never walked into: a chosen directory inside it is refused as com_error
// before anything is written, and its directory inside the chosen tree (or a link into the
// store) is passed over. Each pass enters every directory once, by the first way in that it
// meets.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/directory_identity.h"
#include "engine/mail_source.h"
#include "engine/source_kind.h"
#include "platform/owned_bstr.h"
#include "store/holders.h"

class ImportEngine {
public:
    // Control IDs of the two edits the run reads.
    static constexpr int IDC_PATH = 1001;
    static constexpr int IDC_SENT = 1006;

    // The progress texts a directory's row ends with.
    static constexpr std::u16string_view kRowDone = u"Done";
    static constexpr std::u16string_view kRowError = u"Error";

    enum class FileOutcome { MessageCreated, Failed, Skipped };

    struct TargetFolder {
        OEFolderWrapper folder;        // empty: the sub-directory is not walked
        bool creationRefused = false;  // the store refused CreateFolder: mark the parent "Error"
    };

    virtual ~ImportEngine() = default;

    void DoImport();
    void ImportTree(std::u16string path, OEFolderWrapper root, std::u16string sentName);
    // The run over a source other than an export tree, in the same two passes: the analysis
    // counts each folder's messages and sub-folders, the import pass takes one progress step for
    // each of them. The folders are read from the source after the "Analyzing..." row.
    void ImportSource(SourceKind kind, const std::u16string& path, const OEFolderWrapper& root,
                      const std::u16string& sentName);
    void ProcessDirectory(bool analysis, std::u16string path, OEFolderWrapper folder, std::int32_t depth,
                          std::u16string sentName);
    // What the lookups under one parent folder have seen of its children: the store's iteration
    // of them is taken up where the last lookup left it, so that each child is named once
    // however many sub-directories are looked up. A directory names each sub-directory once, so a
    // child found is taken out, and a folder made is never looked for again.
    struct ChildLookup {
        // The first of each name the iteration yielded, until it is found (a later namesake
        // is never looked for).
        std::map<std::u16string, OEFolderWrapper> seen;
        bool started = false;
        bool ended = false;
    };

    // children: the lookups of the walk of the parent's directory so far.
    TargetFolder ResolveTargetFolder(const OEFolderWrapper& parent, ChildLookup& children,
                                     const std::u16string& entryName, std::int32_t depth,
                                     const std::u16string& sentName);
    OEFolderWrapper FindChildFolder(const OEFolderWrapper& parent, ChildLookup& children, const std::u16string& name);
    // row: the directory's row, which ends "Error" should the store refuse the message later.
    FileOutcome ImportMessageFile(const std::u16string& directoryPath, const std::u16string& entryName,
                                  const OEFolderWrapper& folder, std::int32_t row);

    // Run state, owned for the life of the object; m_entryCounts is never cleared between runs.
    std::int32_t m_nextRow = 0;
    std::map<std::u16string, std::int32_t> m_entryCounts;
    std::int32_t m_totalEntries = 0;
    std::int32_t m_progressPos = 0;
    bool m_stopRequested = false;
    // What the path edit names; Detect decides from what is on disk. A front end may force it.
    SourceKind m_sourceKind = SourceKind::Detect;
    // The messages of this run passed over as expunged (deleted in Thunderbird, not yet compacted away).
    std::int64_t m_expungedMessages = 0;

protected:
    // View operations.
    virtual void DeleteAllRows() = 0;
    virtual std::u16string ReadEditText(int controlId) = 0;
    virtual void InsertRow(std::int32_t row, const std::u16string& directoryText) = 0;
    virtual void SetRowProgress(std::int32_t row, const std::u16string& progressText) = 0;
    virtual void SetProgressRange(std::int32_t upper) = 0;  // lower bound 0
    virtual void SetProgressPos(std::int32_t position) = 0;
    // Processes every pending user-interface event and returns; never waits.
    virtual void PumpMessages() = 0;
    // Receives each line of the log as the run writes it to standard output, without its line
    // break. A failure line, which goes out without one, comes as a line of its own all the same.
    // By default nothing, for a view that shows no log.
    virtual void AddLogLine(const std::u16string& line);

private:
    struct DirectoryWalk;

    void BeginRow(DirectoryWalk& walk, std::int32_t expected);
    // false when the walk was stopped before its enumeration ended.
    bool WalkEntries(DirectoryWalk& walk);
    // Takes the progress step of one entry; true when a stop has been requested.
    bool TakeProgressStep(DirectoryWalk& walk);
    void ProcessEntry(DirectoryWalk& walk, const std::u16string& name, DWORD attributes);
    void ProcessSubDirectory(DirectoryWalk& walk, const std::u16string& name, bool isLink);
    // True when the walk may enter the sub-directory at path, which is then recorded as walked;
    // otherwise the import pass writes why it is passed over.
    bool ClaimSubDirectory(const DirectoryWalk& walk, const std::u16string& path, bool isLink);
    // Why the sub-directory at path is the store's to keep out of, or null when it is not.
    const char16_t* StoreReason(const DirectoryIdentity& identity, const std::u16string& path, bool isLink);
    // Forgets the directories of the previous pass; the chosen directory is the first walked.
    void BeginPass(const std::u16string& path);
    void FinishDirectory(DirectoryWalk& walk);
    // A source's folder walked as ProcessDirectory walks a directory: its row, its counts, its
    // messages and then its sub-folders.
    void ProcessSourceFolder(bool analysis, const SourceFolder& source, const OEFolderWrapper& folder,
                             std::int32_t depth, const std::u16string& sentName);
    // Both false when the walk was stopped.
    bool WalkSourceFolder(DirectoryWalk& walk, const SourceFolder& source);
    bool WalkSourceMessages(DirectoryWalk& walk, const SourceFolder& source);
    void ImportSourceMessage(DirectoryWalk& walk, const SourceFolder& source, SourceMessage& message);
    void ApplyOutcome(DirectoryWalk& walk, FileOutcome outcome);
    // Hands the message source of one message to the store's folder; name is the message's in
    // log lines, size its size in bytes.
    FileOutcome CreateMessage(const OwnedBstr& source, DWORD size, const std::u16string& name,
                              const OEFolderWrapper& folder, std::int32_t row);
    // Writes text, one line of the log with or without its line break, to standard output, and
    // hands it to the view.
    void WriteLog(const std::u16string& text);
    void ReportKeywordsLeftOut();
    void ReportRedirect(const OEFolderWrapper& parent, const std::u16string& entryName);
    // Writes the refusals the store has learnt since it was last asked, each with its file's
    // name, and forgets the messages the store has settled.
    void ReportLateRefusals();
    // Raises the store's failure hr of CreateMessage, after naming the refusals the store learnt
    // with it.
    [[noreturn]] void ReportRefusalsBeforeFailure(HRESULT hr, IOEFolder* folder);
    // Ends the row "Error" once: now for a directory whose walk is over, else when it ends.
    void MarkRowFailed(std::int32_t row);

    // A message handed over that the store may still refuse.
    struct UnsettledMessage {
        std::u16string entryName;
        std::int32_t row;
    };

    // The directory the store of this run keeps on this machine; none for a store elsewhere.
    std::optional<DirectoryAtPath> m_storeDirectory;
    // Every directory the current pass has entered or decided to enter, with the path of the
    // first way in to it.
    std::map<DirectoryIdentity, std::u16string> m_walkedDirectories;
    // The CreateMessage calls of this run, which number its messages as the store does.
    LONG m_messageNumber = 0;
    // By number; kept until the store says it has settled them, or at once for a store that
    // refuses messages only when they are handed over.
    std::map<LONG, UnsettledMessage> m_unsettled;
    std::set<std::int32_t> m_errorRows;  // the rows that end "Error", or ended so
    std::set<std::int32_t> m_openRows;   // the rows of the directories being walked
    // What the analysis pass counted for each folder of the source of this run.
    std::map<const SourceFolder*, std::int32_t> m_sourceCounts;
};
