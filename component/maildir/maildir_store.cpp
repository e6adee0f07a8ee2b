#include "component/maildir/maildir_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "component/compared_bytes.h"
#include "component/maildir/directory_listing.h"
#include "component/maildir/folder_names.h"
#include "component/store_error.h"
#include "component/unique_fd.h"
#include "platform/utf8.h"

namespace vellumir::component {

namespace {

constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;

// The file at the store's top by which the store knows a directory for its own. Its name is
// part of the store's format: a store without it is taken only when it looks like one.
constexpr std::string_view kMarkName = "vellumir-store";
constexpr std::string_view kMarkText =
    "This directory is a mail store that Vellumir keeps: its folders are Maildirs in folders/.\n";

// Makes one directory; false when it was there already. Throws StoreError otherwise.
bool MakeDirectory(const std::string& path, const std::string& action)
{
    if (::mkdir(path.c_str(), kDirectoryMode) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        ThrowSystemError(action, path, errno);
    }
    return false;
}

void MakeDirectories(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        MakeDirectory(path.substr(0, slash), "Cannot create the mail store");
    }
    MakeDirectory(path, "Cannot create the mail store");
}

bool IsDirectory(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsRegularFile(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Files the server writes at the store's top, beside folders/.
bool IsServerFileName(std::string_view name)
{
    return name == "subscriptions" || name == "dovecot.mailbox.log" || name.starts_with("dovecot-uidvalidity") ||
           name.starts_with("dovecot.list.index");
}

// True when every entry of the folders directory is a folder: a directory with a mail directory.
bool HoldsOnlyFolders(const std::string& folders)
{
    for (const std::string& name : ListDirectory(folders)) {
        const std::string folder = folders + "/" + name;
        if (!IsDirectory(folder) || !IsDirectory(folder + "/" + std::string(kMailDirName))) {
            return false;
        }
    }
    return true;
}

// True when root, which has no mark, holds only what a store holds: folders/ with folders only,
// and the server's files.
bool HoldsOnlyAStore(const std::string& root, const std::vector<std::string>& entries)
{
    for (const std::string& name : entries) {
        const std::string path = root + "/" + name;
        const bool belongs = name == kFoldersDirName ? IsDirectory(path) && HoldsOnlyFolders(path)
                                                     : IsServerFileName(name) && IsRegularFile(path);
        if (!belongs) {
            return false;
        }
    }
    return true;
}

// Writes the store's mark into root; one that is there already is kept.
void WriteMark(const std::string& root)
{
    const std::string path = root + "/" + std::string(kMarkName);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
    if (!fd.Valid()) {
        if (errno == EEXIST) {
            return;
        }
        ThrowSystemError("Cannot create the mail store", path, errno);
    }
    const ssize_t written = ::write(fd.Get(), kMarkText.data(), kMarkText.size());
    int error = written < 0 ? errno : 0;
    if (error == 0 && static_cast<std::size_t>(written) != kMarkText.size()) {
        error = ENOSPC;
    }
    if (error == 0) {
        error = fd.Close();
    }
    if (error != 0) {
        // A mark cut short would still name the directory a store; none is better.
        ::unlink(path.c_str());
        ThrowSystemError("Cannot create the mail store", path, error);
    }
}

// The mail directory of a folder, with cur/, new/ and tmp/; true when anything was made.
bool MakeMailDirectories(const std::string& folderDirectory, std::vector<std::string>* made)
{
    const std::string mailDir = folderDirectory + "/" + std::string(kMailDirName);
    bool any = false;
    for (const std::string& path : {mailDir, mailDir + "/cur", mailDir + "/new", mailDir + "/tmp"}) {
        if (MakeDirectory(path, "Cannot create folder")) {
            any = true;
            if (made != nullptr) {
                made->push_back(path);
            }
        }
    }
    return any;
}

// Makes a folder's directory and its mail directories; on failure removes what it made, so
// that no folder without cur/, new/ and tmp/ (which the server would show as unselectable)
// is left behind. True when the folder's directory itself was made.
bool MakeFolderDirectories(const std::string& directory)
{
    std::vector<std::string> made;
    try {
        if (MakeDirectory(directory, "Cannot create folder")) {
            made.push_back(directory);
        }
        MakeMailDirectories(directory, &made);
    } catch (...) {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            ::rmdir(it->c_str());
        }
        throw;
    }
    return !made.empty() && made.front() == directory;
}

std::string Utf8ForMessage(std::u16string_view text)
{
    return Printable(Utf16ToUtf8(text).value_or("(not a valid name)"));
}

StoreError BadSentItemsName(const StoreSettings& settings)
{
    return StoreError(E_INVALIDARG, "The Sent Items folder name \"" + Utf8ForMessage(settings.sentItemsName) +
                                        "\" cannot be a folder name. Change " + SentItemsSettingHint(settings) + ".");
}

}  // namespace

MaildirStore::MaildirStore(StoreSettings settings, BatchLimits limits)
    : m_settings(std::move(settings)), m_limits(limits)
{
}

MaildirStore::~MaildirStore()
{
    try {
        Commit();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vellumir store: %s\n", failure.what());
    }
}

void MaildirStore::Open()
{
    if (!m_open) {
        CheckSettings();
        OpenRoot();
        m_open = true;
    }
}

// Every setting is checked before anything is written, so that a run cannot fail half-way on
// one it would only need later.
void MaildirStore::CheckSettings() const
{
    if (!DiskNameOf(m_settings.sentItemsName, NameLevel::TopLevel)) {
        throw BadSentItemsName(m_settings);
    }
}

MaildirStore::RootState MaildirStore::InspectRoot() const
{
    const std::string& root = m_settings.storePath;
    struct stat status {};
    if (::stat(root.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            ThrowSystemError("Cannot open the mail store", root, errno);
        }
        return RootState::Missing;
    }
    if (!S_ISDIR(status.st_mode)) {
        throw StoreError(HRESULT_FROM_WIN32(ERROR_DIRECTORY), "The mail store " + root +
                                                                  " is not a directory. Choose another place with " +
                                                                  StoreSettingHint(m_settings) + ".");
    }
    if (IsRegularFile(root + "/" + std::string(kMarkName))) {
        return RootState::Marked;
    }
    const std::vector<std::string> entries = ListDirectory(root);
    if (entries.empty()) {
        return RootState::Empty;
    }
    if (!HoldsOnlyAStore(root, entries)) {
        throw StoreError(E_FAIL, "The mail store " + root +
                                     " already holds files that are not Vellumir's (for instance another mail "
                                     "program's Maildir, or files of your own), which Vellumir leaves untouched. "
                                     "Choose an empty or new folder for the store with " +
                                     StoreSettingHint(m_settings) + ".");
    }
    return RootState::Unmarked;
}

void MaildirStore::OpenRoot()
{
    // Inspected under the lock, so that what is found is no other run's work in progress.
    StoreLock lock = StoreLock::Take(m_settings.storePath);
    m_rootState = InspectRoot();
    m_lock = std::move(lock);
    const std::string folders = m_settings.storePath + "/" + std::string(kFoldersDirName);
    m_folders.clear();
    m_idsByDirectory.clear();
    IdFor(kRootId, folders, u"", false);
    m_folders[kRootId].isRoot = true;
    IdFor(kRootId, folders + "/" + std::string(kInboxDirName), std::u16string(kInboxName), false);
}

void MaildirStore::LockMadeRoot()
{
    const std::string& root = m_settings.storePath;
    StoreLock lock = StoreLock::Take(root);
    // Another run may have made the store, or put something else there, since the opening.
    const RootState state = InspectRoot();
    if (!lock.Held()) {
        ThrowSystemError("Cannot create the mail store", root, ENOENT);
    }
    m_lock = std::move(lock);
    m_rootState = state;
}

void MaildirStore::EnsureLayout()
{
    if (m_layoutReady) {
        return;
    }
    const std::string& root = m_settings.storePath;
    if (m_rootState == RootState::Missing) {
        MakeDirectories(root);
        LockMadeRoot();
    }
    bool made = m_rootState != RootState::Marked;
    if (made) {
        WriteMark(root);
    }
    FolderRecord& inbox = Record(kInboxId);
    made = MakeDirectory(Record(kRootId).directory, "Cannot create the mail store") || made;
    made = MakeDirectory(inbox.directory, "Cannot create folder") || made;
    made = MakeMailDirectories(inbox.directory, nullptr) || made;
    inbox.mailDirReady = true;

    m_batch = std::make_unique<DeliveryBatch>(root, m_limits);
    if (made) {
        m_batch->MarkDirectoriesChanged();
    }
    m_rootState = RootState::Marked;
    m_layoutReady = true;
}

const FolderRecord* MaildirStore::Folder(LONG id) const
{
    if (id < 0 || static_cast<std::size_t>(id) >= m_folders.size()) {
        return nullptr;
    }
    return &m_folders[static_cast<std::size_t>(id)];
}

std::optional<FolderInfo> MaildirStore::FindFolder(LONG id) const
{
    const FolderRecord* record = Folder(id);
    if (record == nullptr) {
        return std::nullopt;
    }
    return FolderInfo{record->id, record->parentId, record->name};
}

FolderRecord& MaildirStore::Record(LONG id)
{
    if (Folder(id) == nullptr) {
        throw StoreError(E_INVALIDARG, "The store has no folder with the ID " + std::to_string(id));
    }
    return m_folders[static_cast<std::size_t>(id)];
}

LONG MaildirStore::IdFor(LONG parentId, const std::string& directory, std::u16string name, bool mailDirReady)
{
    if (const auto found = m_idsByDirectory.find(directory); found != m_idsByDirectory.end()) {
        if (mailDirReady) {
            m_folders[static_cast<std::size_t>(found->second)].mailDirReady = true;
        }
        return found->second;
    }
    const auto id = static_cast<LONG>(m_folders.size());
    m_folders.push_back({id, parentId, std::move(name), directory, false, mailDirReady});
    m_idsByDirectory.emplace(directory, id);
    return id;
}

std::vector<LONG> MaildirStore::Children(LONG id)
{
    Open();
    const FolderRecord& folder = Record(id);
    const bool isRoot = folder.isRoot;
    const std::string directory = folder.directory;
    const NameLevel level = isRoot ? NameLevel::TopLevel : NameLevel::Nested;

    // Before the first write a folder's directory may not be made yet: it has no sub-folders.
    std::vector<std::string> diskNames;
    if (m_layoutReady || IsDirectory(directory)) {
        diskNames = ListDirectory(directory, ListedEntries::DirectoriesOnly);
    }
    std::vector<std::pair<std::string, std::u16string>> found;
    for (std::string& diskName : diskNames) {
        std::optional<std::u16string> name = FolderNameOf(diskName, level);
        // At the top level the server takes every name that reads "inbox" for its INBOX and
        // hides the directory; the Inbox itself is listed first, under its own name.
        if (name && !(isRoot && IsInboxName(*name))) {
            found.emplace_back(std::move(diskName), std::move(*name));
        }
    }
    std::sort(found.begin(), found.end());

    std::vector<LONG> children;
    if (isRoot) {
        children.push_back(kInboxId);
    }
    for (auto& [diskName, name] : found) {
        children.push_back(IdFor(id, directory + "/" + diskName, std::move(name), false));
    }
    return children;
}

std::optional<CreatedFolder> MaildirStore::CreateFolder(LONG parentId, std::u16string_view name)
{
    Open();
    const FolderRecord& parent = Record(parentId);
    const bool isRoot = parent.isRoot;
    const std::optional<std::string> diskName = DiskNameOf(name, isRoot ? NameLevel::TopLevel : NameLevel::Nested);
    if (!diskName) {
        return std::nullopt;
    }
    EnsureLayout();
    if (isRoot && IsInboxName(name)) {
        return CreatedFolder{kInboxId, false};
    }
    const std::string directory = parent.directory + "/" + *diskName;
    const bool isNew = MakeFolderDirectories(directory);
    m_batch->MarkDirectoriesChanged();
    const LONG id = IdFor(parentId, directory, std::u16string(name), true);
    if (isNew) {
        Record(id).madeEmpty = true;
    }
    return CreatedFolder{id, isNew};
}

CreatedFolder MaildirStore::SentItemsFolder()
{
    Open();
    const std::optional<CreatedFolder> folder = CreateFolder(kRootId, m_settings.sentItemsName);
    if (!folder) {
        throw BadSentItemsName(m_settings);
    }
    return *folder;
}

void MaildirStore::EnsureMailDir(FolderRecord& folder)
{
    if (!folder.mailDirReady) {
        if (MakeMailDirectories(folder.directory, nullptr)) {
            m_batch->MarkDirectoriesChanged();
        }
        folder.mailDirReady = true;
    }
}

Delivery MaildirStore::Deliver(LONG folderId, PreparedMessage message, LONG messageId)
{
    Open();
    const bool toRoot = Record(folderId).isRoot;  // an unknown ID fails before the store is made
    EnsureLayout();
    FolderRecord& target = Record(toRoot ? kInboxId : folderId);
    EnsureMailDir(target);
    const std::string mailDir = target.directory + "/" + std::string(kMailDirName);
    const ComparedBytes& compared = message.Compared();
    DuplicateIndex* duplicates = m_settings.keepDuplicates ? nullptr : &DuplicatesOf(target, mailDir);
    DuplicateIndex::Lookup lookup;
    if (duplicates != nullptr) {
        lookup = duplicates->Find(compared, [this] { m_batch->FinishWrites(); });
        if (lookup.found) {
            return {target.id, false};
        }
    }
    std::optional<std::string> flags = MaildirFlags(target, mailDir, message.State());
    // The bytes go to the writer: what the index keeps of them is taken first.
    const std::uint64_t length = compared.Length();
    const std::uint64_t headerHash = compared.HeaderHash();
    const std::optional<std::int64_t> date = message.ReceivedDate();
    const std::string name = m_batch->Deliver(mailDir, std::move(message).TakeBytes(), date, flags,
                                              MessageTag{target.id, messageId}, LengthField(length));
    if (duplicates != nullptr) {
        duplicates->AddPending(length, headerHash, lookup.digest, name, flags);
    }
    return {target.id, true};
}

DuplicateIndex& MaildirStore::DuplicatesOf(const FolderRecord& folder, const std::string& mailDir)
{
    auto index = m_duplicates.find(folder.id);
    if (index == m_duplicates.end()) {
        // A folder made in this run holds nothing to list: a tree of many small folders would
        // otherwise read two empty directories for each.
        index =
            m_duplicates
                .emplace(folder.id, folder.madeEmpty ? DuplicateIndex::OfNewFolder(mailDir) : DuplicateIndex(mailDir))
                .first;
    }
    return index->second;
}

std::optional<std::string> MaildirStore::MaildirFlags(const FolderRecord& folder, const std::string& mailDir,
                                                      const MessageState& state)
{
    if (!state.known) {
        return std::nullopt;
    }
    if (state.invalidKeywords != 0) {
        m_keywordsLeftOut[folder.id] += state.invalidKeywords;
    }
    std::string flags = state.flags;
    if (state.keywords.empty()) {
        return flags;
    }
    auto table = m_keywords.find(folder.id);
    if (table == m_keywords.end()) {
        table = m_keywords.emplace(folder.id, MaildirKeywords(mailDir)).first;
    }
    std::uint32_t letters = 0;
    for (const std::string_view keyword : state.keywords) {
        if (const std::optional<char> letter = table->second.Letter(keyword)) {
            letters |= 1u << (*letter - 'a');
        } else {
            ++m_keywordsLeftOut[folder.id];
        }
    }
    // Lower-case keyword letters sort after the system flags' capitals, each set in its order.
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        if ((letters & (1u << (letter - 'a'))) != 0) {
            flags += letter;
        }
    }
    return flags;
}

Delivery MaildirStore::Deliver(LONG folderId, std::string_view message, LONG messageId)
{
    return Deliver(folderId, PreparedMessage(OwnedMessage::Copy(message), ComparedLineEnds()), messageId);
}

void MaildirStore::FinishWrites()
{
    if (m_batch) {
        m_batch->FinishWrites();
    }
}

void MaildirStore::Commit()
{
    if (m_batch) {
        m_batch->Commit();
    }
}

std::vector<MessageTag> MaildirStore::TakeStored()
{
    return m_batch ? m_batch->TakeStored() : std::vector<MessageTag>();
}

}  // namespace vellumir::component
