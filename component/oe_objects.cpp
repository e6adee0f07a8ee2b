/*
 * Implements the folder manager and folder objects over one StoreSession, which the manager shares
 * with every folder it hands out and every folder with its children and connection points. Each
 * method checks and clears its out parameters first, then calls the session inside a try block,
 * and CurrentFailure turns any exception into an HRESULT plus error information for the interface
 * named there. The helpers at the top convert between BSTRs and the forms the session takes:
 * message bytes, UTF-8 settings and slash-joined folder paths. The manager fixes at construction
 * which location and password interfaces it offers.
 */
#include "component/oe_objects.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "component/connection_point.h"
#include "component/error_publishing.h"
#include "component/password.h"
#include "component/printable.h"
#include "component/settings_file_update.h"
#include "component/store_settings.h"
#include "platform/utf8.h"
#include "component/store_error.h"
#include "platform/owned_bstr.h"
#include "platform/stringapiset.h"

namespace vellumir::component {

namespace {

// A null BSTR reads as empty text, and the length comes from SysStringLen, so embedded NUL
// characters stay in the view.
std::u16string_view BstrText(BSTR text)
{
    return text == nullptr ? std::u16string_view() : std::u16string_view(text, SysStringLen(text));
}

// The bytes the program read from the message file: the whole source, by its length, in the ANSI
// code page, which maps every byte to one character and back. A NUL is a byte of the message like
// any other.
OwnedMessage MessageBytes(BSTR source)
{
    std::u16string_view text = BstrText(source);
    // WideCharToMultiByte takes int lengths, so a source longer than INT_MAX characters is refused
    // before the cast below.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw StoreError(E_INVALIDARG, "Cannot store the message: it is too large");
    }
    OwnedMessage bytes(text.size());
    if (text.empty()) {
        return bytes;
    }
    // Every character of the code page is one byte and U+0000 is byte 0, so the whole source is
    // converted in one pass.
    const int length = static_cast<int>(text.size());
    BOOL usedDefault = FALSE;
    // With one byte per character the result must equal the input length: a 10-character source
    // must give exactly 10 bytes, and any other count is a failed conversion.
    if (WideCharToMultiByte(CP_ACP, 0, text.data(), length, bytes.Data(), length, nullptr, &usedDefault) != length) {
        throw StoreError(HRESULT_FROM_WIN32(GetLastError()), "Cannot convert the message text to bytes");
    }
    // Characters the code page lacks would be stored as '?': the bytes would not be the message.
    if (usedDefault) {
        throw StoreError(E_INVALIDARG,
                         "Cannot store the message: its text holds characters that the ANSI code page lacks");
    }
    bytes.SetSize(text.size());
    return bytes;
}

BSTR NewBstr(std::u16string_view text)
{
    // The length is passed explicitly, so NUL characters inside the text are copied too; a null
    // result is an allocation failure, thrown as bad_alloc so the callers' catch blocks report it
    // as an HRESULT.
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    return copy;
}

// A settings key as the program names it; the settings file's keys are ASCII.
std::string SettingKey(BSTR key) { return Utf16ToUtf8Lenient(BstrText(key)); }

// A value to write for key, checked as the settings will be read; refused where an environment
// variable sets the key, as that value would win over the one written.
SettingChange CheckedChange(const std::string& key, BSTR value, const StoreSettings& settings)
{
    // Only these three keys can be written; any other, including an empty one from a null BSTR, is
    // refused before the environment or the value is looked at.
    if (key != "store" && key != "tls-ca-file" && key != "folder-prefix") {
        throw StoreError(E_INVALIDARG, "There is no setting " + Printable(key) +
                                           "= to write (the settings written here are store=, tls-ca-file= and "
                                           "folder-prefix=)");
    }
    // Every later message names the setting and the file, e.g. "store= in " followed by the
    // settings file's path.
    const std::string where = key + "= in " + settings.settingsFile;
    const char* variable = SettingVariable(key);
    // A key with no variable gives null and skips the check; a variable that is set but empty does
    // not block the write, only a non-empty one does.
    if (const char* set = variable != nullptr ? std::getenv(variable) : nullptr; set != nullptr && *set != '\0') {
        throw StoreError(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                         "Cannot change " + where + ": " + variable +
                             " sets it, and wins over the file; change or unset the variable");
    }
    // The strict conversion here, unlike the lenient one for keys, refuses a value that UTF-8
    // cannot hold, such as one with an unpaired surrogate.
    const std::optional<std::string> text = Utf16ToUtf8(BstrText(value));
    if (!text) {
        throw StoreError(E_INVALIDARG, "The value for " + where + " is not text that UTF-8 can hold");
    }
    // Each setting is one line, read with the spaces around its value dropped.
    if (text->find_first_of("\r\n") != std::string::npos) {
        throw StoreError(E_INVALIDARG, "The value for " + where + " holds a line break");
    }
    // A value such as " x" would read back as "x", so the leading or trailing space or tab is
    // refused rather than silently lost.
    if (!text->empty() &&
        (text->front() == ' ' || text->front() == '\t' || text->back() == ' ' || text->back() == '\t')) {
        throw StoreError(E_INVALIDARG,
                         "The value for " + where + " begins or ends with a space, which the settings file drops");
    }
    // An empty value skips CheckSettingValue and is passed on as it stands.
    if (!text->empty()) {
        CheckSettingValue(key, *text, where, settings.tls);
    }
    return {key, *text};
}

// A folder's name from the root, its levels joined by '/'; the root's own name is empty.
std::u16string FolderPath(const StorePlace& store, LONG id)
{
    // Built by walking up from the folder and prepending each name: for "Work" (id 7) under "Mail"
    // (id 3) under the root (id 0), the path becomes "Work", then "Mail/Work", and the walk stops
    // at id 0. An id the store does not know gives an empty path.
    std::u16string path;
    std::optional<FolderInfo> folder = store.FindFolder(id);
    while (folder && folder->id != 0) {
        path.insert(0, path.empty() ? folder->name : folder->name + u'/');
        folder = store.FindFolder(folder->parentId);
    }
    return path;
}

}  // namespace

// ---- FolderManager

ComPtr<IOEFolderManager> FolderManager::Create() { return ComPtr<IOEFolderManager>::Adopt(new FolderManager()); }

// m_session is declared before m_offered, so it is constructed first and OfferedFor can use it
// here.
FolderManager::FolderManager() : m_session(std::make_shared<StoreSession>()), m_offered(OfferedFor(*m_session)) {}

// Settings that cannot be read leave IStoreLocation offered: GetLocalDirectory then reports why.
FolderManager::Offered FolderManager::OfferedFor(StoreSession& session) noexcept
{
    // Both calls may read the settings; any exception from either gives the fallback below instead
    // of failing construction, which is why this is noexcept.
    try {
        return {session.LocalDirectory().has_value(), session.LogsIn()};
    } catch (...) {
        return {true, false};
    }
}

// Answers from the flags taken at construction: IStoreLocation counts as withheld when location is
// false, the three password-related interfaces when password is false, and no other interface is
// ever withheld here.
bool FolderManager::Withholds(REFIID riid) const noexcept
{
    return (riid == IID_IStoreLocation && !m_offered.location) ||
           ((riid == IID_IStorePassword || riid == IID_IStoreStop || riid == IID_IStoreCommandErrors) &&
            !m_offered.password);
}

// A destructor can return no HRESULT, so nothing that goes wrong here reaches the caller; Commit
// is the call that can report it.
FolderManager::~FolderManager() { m_session->CommitOnRelease(); }

HRESULT FolderManager::GetSentItemsFolder(IOEFolder** folder)
{
    if (folder == nullptr) {
        return E_POINTER;
    }
    *folder = nullptr;
    try {
        // SentItemsFolder may make the folder; the creation event is fired only when it is new,
        // and only after the folder object was made.
        const CreatedFolder sentItems = m_session->Store().SentItemsFolder();
        *folder = Folder::Create(m_session, sentItems.id).Detach();
        if (sentItems.isNew) {
            m_session->FireFolderCreated(sentItems.id);
        }
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IOEFolderManager);
    }
}

HRESULT FolderManager::GetFolder(LONG id, IOEFolder** folder)
{
    if (folder == nullptr) {
        return E_POINTER;
    }
    *folder = nullptr;
    try {
        // An unknown id is no error: the call returns S_OK with *folder left null.
        if (m_session->Store().FindFolder(id)) {
            *folder = Folder::Create(m_session, id).Detach();
        }
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IOEFolderManager);
    }
}

HRESULT FolderManager::Commit()
{
    try {
        m_session->Commit();
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IStoreCommit);
    }
}

HRESULT FolderManager::GetDuplicateCount(LONGLONG* count)
{
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = m_session->DuplicateCount();
    return S_OK;
}

HRESULT FolderManager::TakeMessageRefusal(LONG* message, BSTR* reason)
{
    if (message == nullptr || reason == nullptr) {
        return E_POINTER;
    }
    *message = 0;
    *reason = nullptr;
    try {
        // Refusals are taken one per call; S_FALSE tells the caller none is waiting. The reason is
        // allocated before *message is set, so a failed allocation leaves both outputs at their
        // cleared values.
        const std::optional<RefusedMessage> refused = m_session->TakeRefusal();
        if (!refused) {
            return S_FALSE;
        }
        *reason = NewBstr(Utf8ToUtf16Lenient(refused->reason));
        *message = refused->messageId;
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IStoreMessageRefusals);
    }
}

HRESULT FolderManager::GetSettledMessages(LONG* settled)
{
    if (settled == nullptr) {
        return E_POINTER;
    }
    *settled = 0;
    try {
        *settled = m_session->SettledMessages();
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IStoreMessageRefusals);
    }
}

HRESULT FolderManager::GetKeywordsLeftOut(LONG after, LONG* folderId, BSTR* folder, LONGLONG* count)
{
    if (folderId == nullptr || folder == nullptr || count == nullptr) {
        return E_POINTER;
    }
    *folderId = -1;
    *folder = nullptr;
    *count = 0;
    try {
        // A null store means the session has not opened one yet, so no folder can have lost
        // keywords and the answer is S_FALSE.
        const StorePlace* store = m_session->MadeStore();
        if (store == nullptr) {
            return S_FALSE;
        }
        const std::map<LONG, std::uint64_t>& leftOut = store->KeywordsLeftOut();
        // upper_bound gives the first folder id greater than after, so a caller walks the map by
        // passing back the last id it got: with ids {2, 5, 9}, after = -1 gives 2, after = 2 gives
        // 5, and after = 9 gives S_FALSE.
        const auto next = leftOut.upper_bound(after);
        if (next == leftOut.end()) {
            return S_FALSE;
        }
        *folder = NewBstr(FolderPath(*store, next->first));
        *folderId = next->first;
        *count = static_cast<LONGLONG>(std::min<std::uint64_t>(next->second, LLONG_MAX));
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IStoreKeywordsLeftOut);
    }
}

HRESULT FolderManager::GetLocalDirectory(BSTR* directory)
{
    if (directory == nullptr) {
        return E_POINTER;
    }
    *directory = nullptr;
    try {
        const std::optional<std::string> local = m_session->LocalDirectory();
        // A store kept elsewhere has no local directory; this reaches the caller as E_UNEXPECTED
        // with the text below as error information.
        if (!local) {
            throw StoreError(E_UNEXPECTED, "The store is not kept in a directory of this machine");
        }
        // Each byte that is no part of valid UTF-8 as U+DC00 + byte, which the file API turns back
        // into that same byte.
        *directory = NewBstr(Utf8ToUtf16KeepingBytes(*local));
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IStoreLocation);
    }
}

HRESULT FolderManager::GetPasswordAccount(BSTR* account)
{
    if (account == nullptr) {
        return E_POINTER;
    }
    *account = nullptr;
    try {
        const std::optional<std::string> wanted = m_session->PasswordAccount();
        // S_FALSE when the session names no account to log in with.
        if (!wanted) {
            return S_FALSE;
        }
        *account = NewBstr(Utf8ToUtf16Lenient(*wanted));
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IStorePassword);
    }
}

HRESULT FolderManager::SetPassword(const BYTE* password, ULONG length)
{
    // A null pointer with length 0 passes as empty text, which HandedPassword then refuses as an
    // empty password.
    if (password == nullptr && length != 0) {
        return E_POINTER;
    }
    try {
        const std::string_view text(reinterpret_cast<const char*>(password), password == nullptr ? 0 : length);
        m_session->SetPassword(HandedPassword(text));
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IStorePassword);
    }
}

HRESULT FolderManager::SetStopDescriptor(LONG descriptor)
{
    // -1 and every value above it are passed to the session; anything lower is refused before the
    // session sees it.
    if (descriptor < -1) {
        return E_INVALIDARG;
    }
    try {
        m_session->SetStopDescriptor(static_cast<int>(descriptor));
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IStoreStop);
    }
}

HRESULT FolderManager::SetCommandErrorDescriptor(LONG descriptor)
{
    if (descriptor < -1) {
        return E_INVALIDARG;
    }
    try {
        m_session->SetCommandErrorDescriptor(static_cast<int>(descriptor));
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IStoreCommandErrors);
    }
}

HRESULT FolderManager::GetSetting(BSTR key, BSTR* value, StoreSettingSource* source, BSTR* origin)
{
    if (value == nullptr || source == nullptr || origin == nullptr) {
        return E_POINTER;
    }
    *value = nullptr;
    *origin = nullptr;
    *source = STORE_SETTING_DEFAULT;
    try {
        // The settings are looked up afresh here; a null key reads as an empty key.
        const SettingInEffect setting = FindSetting(SettingKey(key));
        // Both strings stay owned until both exist, so if the second allocation fails the first is
        // freed and the out parameters stay null.
        OwnedBstr shownValue(NewBstr(Utf8ToUtf16KeepingBytes(setting.value)));
        OwnedBstr shownOrigin(NewBstr(Utf8ToUtf16KeepingBytes(setting.origin)));
        *value = shownValue.Detach();
        *origin = shownOrigin.Detach();
        *source = setting.source == SettingSource::Environment ? STORE_SETTING_ENVIRONMENT
                  : setting.source == SettingSource::File      ? STORE_SETTING_FILE
                                                               : STORE_SETTING_DEFAULT;
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IStoreSettingsFile);
    }
}

HRESULT FolderManager::GetSettingsFilePath(BSTR* path)
{
    if (path == nullptr) {
        return E_POINTER;
    }
    *path = nullptr;
    try {
        *path = NewBstr(Utf8ToUtf16KeepingBytes(LoadStoreSettings().settingsFile));
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IStoreSettingsFile);
    }
}

HRESULT FolderManager::WriteSettings(ULONG count, const BSTR* keys, const BSTR* values)
{
    if (count != 0 && (keys == nullptr || values == nullptr)) {
        return E_POINTER;
    }
    try {
        // A settings file with an error is not written over: its author is to see the error first.
        const StoreSettings settings = LoadStoreSettings();
        // Every change is checked before UpdateSettingsFile is called, so one bad key or value
        // refuses the whole batch and the file is left untouched. With count 0 the arrays are
        // never read and an empty list of changes is passed on.
        std::vector<SettingChange> changes;
        for (ULONG i = 0; i < count; ++i) {
            changes.push_back(CheckedChange(SettingKey(keys[i]), values[i], settings));
        }
        UpdateSettingsFile(settings.settingsFile, changes);
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IStoreSettingsFile);
    }
}

HRESULT FolderManager::FindConnectionPoint(REFIID riid, IConnectionPoint** point)
{
    if (point == nullptr) {
        return E_POINTER;
    }
    *point = nullptr;
    // Only manager events are offered here; their sinks sit in the session under kManagerSinks,
    // while a folder's sinks sit under its own id.
    if (riid != IID_IOEFolderManagerEvents) {
        return CONNECT_E_NOCONNECTION;
    }
    try {
        *point = ConnectionPoint::Create(m_session, StoreSession::kManagerSinks, riid).Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT FolderManager::InterfaceSupportsErrorInfo(REFIID riid)
{
    // These are the nine interfaces whose methods here pass their failures to CurrentFailure;
    // IStoreDuplicates is left out because GetDuplicateCount never sets error information.
    return riid == IID_IOEFolderManager || riid == IID_IStoreCommit || riid == IID_IStoreKeywordsLeftOut ||
                   riid == IID_IStoreMessageRefusals || riid == IID_IStoreLocation || riid == IID_IStorePassword ||
                   riid == IID_IStoreStop || riid == IID_IStoreCommandErrors || riid == IID_IStoreSettingsFile
               ? S_OK
               : S_FALSE;
}

// ---- Folder

ComPtr<IOEFolder> Folder::Create(std::shared_ptr<StoreSession> session, LONG id)
{
    return ComPtr<IOEFolder>::Adopt(new Folder(std::move(session), id));
}

Folder::Folder(std::shared_ptr<StoreSession> session, LONG id) : m_session(std::move(session)), m_id(id) {}

HRESULT Folder::GetFirstChild(IOEFolder** child)
{
    if (child == nullptr) {
        return E_POINTER;
    }
    *child = nullptr;
    try {
        // The child ids are copied now, so folders added or removed later are not seen until the
        // next GetFirstChild. On failure the list is cleared, so a following GetNextChild yields
        // nothing.
        m_children = m_session->Store().Children(m_id);
        m_nextChild = 0;
    } catch (...) {
        m_children.clear();
        return CurrentFailure(IID_IOEFolder);
    }
    return GetNextChild(child);
}

HRESULT Folder::GetNextChild(IOEFolder** child)
{
    if (child == nullptr) {
        return E_POINTER;
    }
    *child = nullptr;
    // The end of the iteration, and a GetNextChild before any GetFirstChild, give S_OK with *child
    // null, not S_FALSE.
    if (m_nextChild >= m_children.size()) {
        return S_OK;
    }
    try {
        *child = Folder::Create(m_session, m_children[m_nextChild]).Detach();
        // The index moves on only after the child object exists, so a failed creation can be
        // retried with the same child.
        ++m_nextChild;
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IOEFolder);
    }
}

HRESULT Folder::CreateMessage(BSTR source, LONG flags, IOEMessage** message)
{
    if (message != nullptr) {
        *message = nullptr;
    }
    // The number is drawn before flags or bytes are checked, so even a call refused for either
    // uses one up.
    const LONG messageId = m_session->NumberMessage();
    try {
        // The flags check throws inside the try block, so the refusal comes with error information
        // like any other failure.
        if (flags != 0) {
            throw StoreError(E_INVALIDARG, "CreateMessage knows no flags: the second argument must be 0");
        }
        m_session->Deliver(m_id, messageId, MessageBytes(source));
        // The message out parameter is optional: with a null pointer the message is still
        // delivered and only the object is not made.
        if (message != nullptr) {
            *message = Message::Create().Detach();
        }
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IOEFolder);
    }
}

HRESULT Folder::GetName(BSTR* name)
{
    if (name == nullptr) {
        return E_POINTER;
    }
    *name = nullptr;
    try {
        // A folder that is no longer in the store gives an empty name, not an error.
        const std::optional<FolderInfo> folder = m_session->Store().FindFolder(m_id);
        *name = NewBstr(folder ? std::u16string_view(folder->name) : std::u16string_view());
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IOEFolder);
    }
}

HRESULT Folder::CreateFolder(BSTR name, LONG* id)
{
    if (id == nullptr) {
        return E_POINTER;
    }
    *id = -1;
    try {
        // An embedded NUL stays in the name, where the store refuses it.
        const std::optional<CreatedFolder> created = m_session->Store().CreateFolder(m_id, BstrText(name));
        if (created) {
            *id = created->id;
            if (created->isNew) {
                m_session->FireFolderCreated(created->id);
            }
        }
        return S_OK;
    } catch (const FolderRefused&) {
        // A refusal, not a failure: -1, with the reason as error information.
        CurrentFailure(IID_IOEFolder);
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IOEFolder);
    }
}

HRESULT Folder::GetRedirect(BSTR name, BSTR* folder, BSTR* reason)
{
    if (folder == nullptr || reason == nullptr) {
        return E_POINTER;
    }
    *folder = nullptr;
    *reason = nullptr;
    try {
        const std::optional<FolderRedirect> redirect = m_session->Store().RedirectOf(m_id, BstrText(name));
        // A name with no redirect gives S_FALSE with both outputs null.
        if (!redirect) {
            return S_FALSE;
        }
        // The folder string is owned until the reason exists, so a failed allocation frees it and
        // leaves both outputs null.
        OwnedBstr redirected(NewBstr(redirect->folder));
        *reason = NewBstr(Utf8ToUtf16Lenient(redirect->reason));
        *folder = redirected.Detach();
        return S_OK;
    } catch (...) {
        return CurrentFailure(IID_IStoreFolderRedirect);
    }
}

HRESULT Folder::FindConnectionPoint(REFIID riid, IConnectionPoint** point)
{
    if (point == nullptr) {
        return E_POINTER;
    }
    *point = nullptr;
    if (riid != IID_IOEFolderEvents) {
        return CONNECT_E_NOCONNECTION;
    }
    try {
        *point = ConnectionPoint::Create(m_session, m_id, riid).Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Folder::InterfaceSupportsErrorInfo(REFIID riid)
{
    // Only these two interfaces pass their failures to CurrentFailure on a folder.
    return riid == IID_IOEFolder || riid == IID_IStoreFolderRedirect ? S_OK : S_FALSE;
}

// ---- Message

ComPtr<IOEMessage> Message::Create() { return ComPtr<IOEMessage>::Adopt(new Message()); }

}  // namespace vellumir::component
