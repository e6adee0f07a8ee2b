// Holders of store objects. Each holder owns at most one object with a reference of its own,
// keeps COM initialised on its thread for its lifetime, and while it holds an object is
// connected to that object's events as a sink whose handlers do nothing.
#pragma once

#include "platform/com_ptr.h"
#include "store/event_sinks.h"
#include "store/oe_interfaces.h"

// A scope of COM initialisation on the constructing thread: CoInitialize(NULL) when made (its
// result ignored), CoUninitialize when destroyed. A holder's first member, so that it is
// balanced also when a constructor throws, and undone after the held objects are released.
class ComInitialization {
public:
    ComInitialization() noexcept;
    ComInitialization(const ComInitialization&) = delete;
    ComInitialization& operator=(const ComInitialization&) = delete;
    ~ComInitialization();
};

// Connecting throws std::runtime_error "Cannot double advise." on a holder that is connected
// already, and com_error when the object is no connection-point container or refuses the
// sink. Disconnecting on assignment and destruction ignores failures.
//
// As a COM object the holder is the sink: QueryInterface answers the event interface,
// IDispatch and IUnknown, and ISupportErrorInfo; AddRef and Release always answer 2 and 1, for
// the holder lives exactly as long as its owner keeps it, whatever the component holds.
class OEFolderWrapper : public IOEFolderEventsImpl, public ISupportErrorInfo {
public:
    OEFolderWrapper();
    // Takes a reference of its own to folder (which may be null) and connects to it.
    explicit OEFolderWrapper(IOEFolder* folder);
    // Holds the same folder with a connection of its own.
    OEFolderWrapper(const OEFolderWrapper& other);
    // Disconnects, takes the other's folder, releases its own, and connects to the new one.
    OEFolderWrapper& operator=(const OEFolderWrapper& other);
    // Disconnects if it holds a folder, then releases everything it holds.
    ~OEFolderWrapper() override;

    // The held folder; raises com_error(E_POINTER) when the holder is empty.
    IOEFolder* operator->() const;
    // The held folder or null; the reference stays the holder's.
    IOEFolder* GetInterfacePtr() const noexcept { return m_folder.Get(); }
    bool IsEmpty() const noexcept { return !m_folder; }

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    void OnNewMessage(long messageId) override;
    void OnMessageDeleted(long messageId) override;
    void OnDeletion() override;
    void OnMessageUnreadChange(long messageId, long unread) override;

private:
    void Connect(IUnknown* source);
    void Disconnect();

    ComInitialization m_comInitialization;
    DWORD m_cookie = 0;
    ComPtr<IUnknown> m_connectedSource;
    ComPtr<IOEFolder> m_folder;
};

class OEFolderManagerWrapper : public IOEFolderManagerEventsImpl, public ISupportErrorInfo {
public:
    OEFolderManagerWrapper();
    explicit OEFolderManagerWrapper(IOEFolderManager* manager);
    OEFolderManagerWrapper(const OEFolderManagerWrapper& other);
    OEFolderManagerWrapper& operator=(const OEFolderManagerWrapper& other);
    ~OEFolderManagerWrapper() override;

    // Assignment of a newly created instance: creates a folder manager (CoCreateInstance of
    // CLSID_OEFolderManager), holds it, releases the one held before, and connects.
    // It does not disconnect first: on a connected holder it throws "Cannot double advise.".
    void CreateInstance();

    IOEFolderManager* operator->() const;
    IOEFolderManager* GetInterfacePtr() const noexcept { return m_manager.Get(); }
    // The held manager's interface I (ComPtr::As), empty when it has none; raises
    // com_error(E_POINTER) when the holder is empty, as every call through it does.
    template <class I>
    ComPtr<I> As() const
    {
        return ::As<I>(operator->());
    }
    bool IsEmpty() const noexcept { return !m_manager; }

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    void OnFolderCreated(long folderId) override;
    void OnFolderDeleted(long folderId) override;
    void OnFolderRenamed(long folderId) override;
    void OnFolderMoved(long folderId) override;
    void OnFolderUnreadChanged(long folderId) override;
    void OnNewMessage(long folderId, long messageId) override;

private:
    void Connect(IUnknown* source);
    void Disconnect();

    ComInitialization m_comInitialization;
    DWORD m_cookie = 0;
    ComPtr<IUnknown> m_connectedSource;
    ComPtr<IOEFolderManager> m_manager;
};

// The program-wide folder-manager holder; it holds a folder manager only during an import run.
extern OEFolderManagerWrapper g_folderManager;
