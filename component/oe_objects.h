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

#include "component/com_object.h"
#include "component/com_ref.h"
#include "component/store_session.h"
#include "platform/ocidl.h"
#include "store/oe_interfaces.h"
#include "store/store_commit.h"
#include "store/store_duplicates.h"
#include "store/store_location.h"

namespace vellumir::store {

class FolderManager final : public DirectCallsOnly<IOEFolderManager>,
                            public IStoreCommit,
                            public IStoreDuplicates,
                            public IStoreLocation,
                            public IConnectionPointContainer,
                            public ISupportErrorInfo {
public:
    static ComRef<IOEFolderManager> Create();

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetSentItemsFolder(IOEFolder** folder) override;
    HRESULT GetFolder(LONG id, IOEFolder** folder) override;

    HRESULT Commit() override;

    HRESULT GetDuplicateCount(LONGLONG* count) override;

    // The store root of the settings, read now; the store is not opened for it.
    HRESULT GetLocalDirectory(BSTR* directory) override;

    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    FolderManager();
    ~FolderManager();

    RefCount m_refs;
    std::shared_ptr<StoreSession> m_session;
};

class Folder final : public DirectCallsOnly<IOEFolder>, public IConnectionPointContainer, public ISupportErrorInfo {
public:
    static ComRef<IOEFolder> Create(std::shared_ptr<StoreSession> session, LONG id);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetFirstChild(IOEFolder** child) override;
    HRESULT GetNextChild(IOEFolder** child) override;
    // flags: no flag is defined, so it must be 0. The source is turned back into the bytes it
    // was made from with the ANSI code page, up to its first NUL character.
    HRESULT CreateMessage(BSTR source, LONG flags, IOEMessage** message) override;
    HRESULT GetName(BSTR* name) override;
    HRESULT CreateFolder(BSTR name, LONG* id) override;

    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    Folder(std::shared_ptr<StoreSession> session, LONG id);
    ~Folder() = default;

    RefCount m_refs;
    std::shared_ptr<StoreSession> m_session;
    LONG m_id;
    std::vector<LONG> m_children;  // the iteration that GetFirstChild started
    std::size_t m_nextChild = 0;
};

class Message final : public DirectCallsOnly<IOEMessage> {
public:
    static ComRef<IOEMessage> Create();

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

private:
    Message() = default;
    ~Message() = default;

    RefCount m_refs;
};

}  // namespace vellumir::store
