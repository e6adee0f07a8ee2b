#include "cli/message_counter.h"

namespace {

// IOEFolderManagerEvents::OnNewMessage(folderId, messageId)
constexpr DISPID kOnNewMessage = 6;

}  // namespace

HRESULT StoreMessageCounter::QueryInterface(REFIID riid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IOEFolderManagerEvents) {
        *object = static_cast<IOEFolderManagerEvents*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG StoreMessageCounter::AddRef()
{
    return ++m_references;
}

ULONG StoreMessageCounter::Release()
{
    return m_references == 0 ? 0 : --m_references;
}

HRESULT StoreMessageCounter::GetTypeInfoCount(UINT* count)
{
    if (count == nullptr)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT StoreMessageCounter::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info != nullptr)
        *info = nullptr;
    return E_NOTIMPL;
}

HRESULT StoreMessageCounter::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return E_NOTIMPL;
}

HRESULT StoreMessageCounter::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    if (member == kOnNewMessage)
        ++m_count;
    return S_OK;
}

bool EventConnection::Connect(IUnknown* source, REFIID events, IUnknown* sink)
{
    Disconnect();
    if (source == nullptr)
        return false;
    IConnectionPointContainer* container = nullptr;
    if (FAILED(source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
        container == nullptr)
        return false;
    IConnectionPoint* point = nullptr;
    const HRESULT found = container->FindConnectionPoint(events, &point);
    container->Release();
    if (FAILED(found) || point == nullptr)
        return false;
    DWORD cookie = 0;
    if (FAILED(point->Advise(sink, &cookie))) {
        point->Release();
        return false;
    }
    source->AddRef();
    m_source = source;
    m_point = point;
    m_cookie = cookie;
    return true;
}

void EventConnection::Disconnect() noexcept
{
    if (m_point != nullptr) {
        m_point->Unadvise(m_cookie);
        m_point->Release();
        m_point = nullptr;
        m_cookie = 0;
    }
    if (m_source != nullptr) {
        m_source->Release();
        m_source = nullptr;
    }
}
