// The holders: owning references to store objects that also act as their event sinks.
#include <stdexcept>

#include "platform/objbase.h"
#include "store/com_error.h"
#include "store/event_connection.h"
#include "store/holders.h"

namespace {

// The sink answers for its own interfaces and lives exactly as long as its holder, whatever
// references the component takes: the counts it reports are fixed.
constexpr ULONG kAddRefAnswer = 2;
constexpr ULONG kReleaseAnswer = 1;

HRESULT AnswerQuery(REFIID riid, REFIID eventsIid, IUnknown* main, ISupportErrorInfo* errorPart, void** object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    if (riid == eventsIid || riid == IID_IDispatch || riid == IID_IUnknown) {
        *object = main;
    } else if (riid == IID_ISupportErrorInfo) {
        *object = errorPart;
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
}

}  // namespace

ComInitialization::ComInitialization() noexcept { CoInitialize(nullptr); }

ComInitialization::~ComInitialization() { CoUninitialize(); }

// ---- OEFolderWrapper ------------------------------------------------------------------------

OEFolderWrapper::OEFolderWrapper() = default;

OEFolderWrapper::OEFolderWrapper(IOEFolder* folder) : m_folder(ComPtr<IOEFolder>::Share(folder))
{
    if (m_folder) {
        Connect(m_folder.Get());
    }
}

OEFolderWrapper::OEFolderWrapper(const OEFolderWrapper& other)
    : IOEFolderEventsImpl(), ISupportErrorInfo(), m_folder(other.m_folder)
{
    if (m_folder) {
        Connect(m_folder.Get());
    }
}

OEFolderWrapper& OEFolderWrapper::operator=(const OEFolderWrapper& other)
{
    try {
        Disconnect();
    } catch (const com_error&) {
        // A connection that cannot be undone must not stop the holder from taking its new object.
    }
    m_folder = other.m_folder;
    if (m_folder) {
        Connect(m_folder.Get());
    }
    return *this;
}

OEFolderWrapper::~OEFolderWrapper()
{
    if (m_folder) {
        try {
            Disconnect();
        } catch (const com_error&) {
            // Destruction goes on: the references are released below all the same.
        }
    }
}

IOEFolder* OEFolderWrapper::operator->() const
{
    if (!m_folder) {
        RaiseError(E_POINTER);
    }
    return m_folder.Get();
}

HRESULT OEFolderWrapper::QueryInterface(REFIID riid, void** object)
{
    return AnswerQuery(riid, IID_IOEFolderEvents, static_cast<IOEFolderEvents*>(this),
                       static_cast<ISupportErrorInfo*>(this), object);
}

ULONG OEFolderWrapper::AddRef() { return kAddRefAnswer; }

ULONG OEFolderWrapper::Release() { return kReleaseAnswer; }

HRESULT OEFolderWrapper::InterfaceSupportsErrorInfo(REFIID) { return S_OK; }

void OEFolderWrapper::OnNewMessage(long) {}
void OEFolderWrapper::OnMessageDeleted(long) {}
void OEFolderWrapper::OnDeletion() {}
void OEFolderWrapper::OnMessageUnreadChange(long, long) {}

void OEFolderWrapper::Connect(IUnknown* source)
{
    AdviseEvents(source, IID_IOEFolderEvents, static_cast<IOEFolderEvents*>(this), m_cookie, m_connectedSource);
}

void OEFolderWrapper::Disconnect() { UnadviseEvents(IID_IOEFolderEvents, m_cookie, m_connectedSource); }

// ---- OEFolderManagerWrapper -----------------------------------------------------------------

OEFolderManagerWrapper::OEFolderManagerWrapper() = default;

OEFolderManagerWrapper::OEFolderManagerWrapper(IOEFolderManager* manager)
    : m_manager(ComPtr<IOEFolderManager>::Share(manager))
{
    if (m_manager) {
        Connect(m_manager.Get());
    }
}

OEFolderManagerWrapper::OEFolderManagerWrapper(const OEFolderManagerWrapper& other)
    : IOEFolderManagerEventsImpl(), ISupportErrorInfo(), m_manager(other.m_manager)
{
    if (m_manager) {
        Connect(m_manager.Get());
    }
}

OEFolderManagerWrapper& OEFolderManagerWrapper::operator=(const OEFolderManagerWrapper& other)
{
    try {
        Disconnect();
    } catch (const com_error&) {
        // A connection that cannot be undone must not stop the holder from taking its new object.
    }
    m_manager = other.m_manager;
    if (m_manager) {
        Connect(m_manager.Get());
    }
    return *this;
}

OEFolderManagerWrapper::~OEFolderManagerWrapper()
{
    if (m_manager) {
        try {
            Disconnect();
        } catch (const com_error&) {
            // Destruction goes on: the references are released below all the same.
        }
    }
}

void OEFolderManagerWrapper::CreateInstance()
{
    ComPtr<IOEFolderManager> created;
    const HRESULT hr =
        CoCreateInstance(CLSID_OEFolderManager, nullptr, CLSCTX_ALL, IID_IOEFolderManager, created.ReceiveVoid());
    if (FAILED(hr)) {
        RaiseError(hr);
    }
    m_manager = std::move(created);
    if (m_manager) {
        Connect(m_manager.Get());
    }
}

IOEFolderManager* OEFolderManagerWrapper::operator->() const
{
    if (!m_manager) {
        RaiseError(E_POINTER);
    }
    return m_manager.Get();
}

HRESULT OEFolderManagerWrapper::QueryInterface(REFIID riid, void** object)
{
    return AnswerQuery(riid, IID_IOEFolderManagerEvents, static_cast<IOEFolderManagerEvents*>(this),
                       static_cast<ISupportErrorInfo*>(this), object);
}

ULONG OEFolderManagerWrapper::AddRef() { return kAddRefAnswer; }

ULONG OEFolderManagerWrapper::Release() { return kReleaseAnswer; }

HRESULT OEFolderManagerWrapper::InterfaceSupportsErrorInfo(REFIID) { return S_OK; }

void OEFolderManagerWrapper::OnFolderCreated(long) {}
void OEFolderManagerWrapper::OnFolderDeleted(long) {}
void OEFolderManagerWrapper::OnFolderRenamed(long) {}
void OEFolderManagerWrapper::OnFolderMoved(long) {}
void OEFolderManagerWrapper::OnFolderUnreadChanged(long) {}
void OEFolderManagerWrapper::OnNewMessage(long, long) {}

void OEFolderManagerWrapper::Connect(IUnknown* source)
{
    AdviseEvents(source, IID_IOEFolderManagerEvents, static_cast<IOEFolderManagerEvents*>(this), m_cookie,
                 m_connectedSource);
}

void OEFolderManagerWrapper::Disconnect() { UnadviseEvents(IID_IOEFolderManagerEvents, m_cookie, m_connectedSource); }
