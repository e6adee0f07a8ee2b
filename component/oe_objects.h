// The component's store objects: the folder manager, its folders and their messages.
//
// A folder object is a view of one folder of its manager's store: several objects may show the
// same folder (one per GetFolder or child call), each keeping its own child iteration, and all
// sharing the folder's event sinks. Objects keep the store alive; the folder manager's final
// release makes every message delivered so far durable; IStoreCommit::Commit does it earlier, where
// a failure can still be reported.
#pragma once

#include <memory>
#include <vector>

#include "component/direct_calls_only.h"
#include "component/store_session.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/ocidl.h"
#include "store/oe_interfaces.h"
#include "store/store_commit.h"
#include "store/store_duplicates.h"
#include "store/store_folder_redirect.h"
#include "store/store_keywords_left_out.h"
#include "store/store_location.h"
#include "store/store_message_refusals.h"
#include "store/store_command_errors.h"
#include "store/store_password.h"
#include "store/store_settings_file.h"
#include "store/store_stop.h"

namespace vellumir::component {

using FolderManagerInterfaces =
    ComInterfaces<ComInterface<IOEFolderManager>, ComInterface<IOEFolderManager, IID_IDispatch>,
                  ComInterface<IStoreCommit>, ComInterface<IStoreDuplicates>, ComInterface<IStoreKeywordsLeftOut>,
                  ComInterface<IStoreMessageRefusals>, ComInterface<IStoreLocation>, ComInterface<IStorePassword>,
                  ComInterface<IStoreStop>, ComInterface<IStoreCommandErrors>, ComInterface<IStoreSettingsFile>,
                  ComInterface<IConnectionPointContainer>, ComInterface<ISupportErrorInfo>>;

class FolderManager final
    : public ComObject<FolderManagerInterfaces, DirectCallsOnly<IOEFolderManager>, IStoreCommit, IStoreDuplicates,
                       IStoreKeywordsLeftOut, IStoreMessageRefusals, IStoreLocation, IStorePassword, IStoreStop,
                       IStoreCommandErrors, IStoreSettingsFile, IConnectionPointContainer, ISupportErrorInfo> {
public:
    static ComPtr<IOEFolderManager> Create();

    HRESULT GetSentItemsFolder(IOEFolder** folder) override;
    HRESULT GetFolder(LONG id, IOEFolder** folder) override;

    HRESULT Commit() override;

    HRESULT GetDuplicateCount(LONGLONG* count) override;

    // Asks the store only once it was opened: before, no folder has lost anything.
    HRESULT GetKeywordsLeftOut(LONG after, LONG* folderId, BSTR* folder, LONGLONG* count) override;

    // The store's refusals of messages after CreateMessage returned for them; a store that
    // refuses messages only in CreateMessage (Maildir) gives none and settles each at once.
    HRESULT TakeMessageRefusal(LONG* message, BSTR* reason) override;
    HRESULT GetSettledMessages(LONG* settled) override;

    // The store root of the settings that the store opens with; the store is not opened for it.
    // A manager made for a store kept elsewhere (on a server) does not offer IStoreLocation, and
    // one made while the settings could not be read answers E_UNEXPECTED once they name such a store.
    HRESULT GetLocalDirectory(BSTR* directory) override;

    // Offered only by a manager made for a store that logs in (on a server); the settings are read now.
    HRESULT GetPasswordAccount(BSTR* account) override;
    HRESULT SetPassword(const BYTE* password, ULONG length) override;

    // Offered with IStorePassword: only a store that logs in runs a command to get its password.
    // The same holds for IStoreCommandErrors.
    HRESULT SetStopDescriptor(LONG descriptor) override;
    HRESULT SetCommandErrorDescriptor(LONG descriptor) override;

    // Read and written afresh at each call, apart from the settings that the store opens with.
    HRESULT GetSetting(BSTR key, BSTR* value, StoreSettingSource* source, BSTR* origin) override;
    HRESULT GetSettingsFilePath(BSTR* path) override;
    HRESULT WriteSettings(ULONG count, const BSTR* keys, const BSTR* values) override;

    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // The interfaces that depend on the kind of place, as the settings named it when the manager was made.
    struct Offered {
        bool location;  // IStoreLocation
        bool password;  // IStorePassword, IStoreStop and IStoreCommandErrors
    };

    FolderManager();
    ~FolderManager() override;

    static Offered OfferedFor(StoreSession& session) noexcept;

    bool Withholds(REFIID riid) const noexcept override;

    std::shared_ptr<StoreSession> m_session;
    Offered m_offered;
};

using FolderInterfaces =
    ComInterfaces<ComInterface<IOEFolder>, ComInterface<IOEFolder, IID_IDispatch>, ComInterface<IStoreFolderRedirect>,
                  ComInterface<IConnectionPointContainer>, ComInterface<ISupportErrorInfo>>;

class Folder final : public ComObject<FolderInterfaces, DirectCallsOnly<IOEFolder>, IStoreFolderRedirect,
                                      IConnectionPointContainer, ISupportErrorInfo> {
public:
    static ComPtr<IOEFolder> Create(std::shared_ptr<StoreSession> session, LONG id);

    HRESULT GetFirstChild(IOEFolder** child) override;
    HRESULT GetNextChild(IOEFolder** child) override;
    // flags: no flag is defined, so it must be 0. The whole source, by its length, is turned
    // back into the bytes it was made from with the ANSI code page, NUL characters included.
    HRESULT CreateMessage(BSTR source, LONG flags, IOEMessage** message) override;
    HRESULT GetName(BSTR* name) override;
    // *id -1 when the store refuses the name, with error information that says why where it can.
    HRESULT CreateFolder(BSTR name, LONG* id) override;

    HRESULT GetRedirect(BSTR name, BSTR* folder, BSTR* reason) override;

    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    Folder(std::shared_ptr<StoreSession> session, LONG id);
    ~Folder() override = default;

    std::shared_ptr<StoreSession> m_session;
    LONG m_id;
    std::vector<LONG> m_children;  // the iteration that GetFirstChild started
    std::size_t m_nextChild = 0;
};

using MessageInterfaces = ComInterfaces<ComInterface<IOEMessage>, ComInterface<IOEMessage, IID_IDispatch>>;

class Message final : public ComObject<MessageInterfaces, DirectCallsOnly<IOEMessage>> {
public:
    static ComPtr<IOEMessage> Create();

private:
    Message() = default;
    ~Message() override = default;
};

}  // namespace vellumir::component
