#include "component/connection_point.h"

namespace vellumir::store {

ComRef<IConnectionPoint> ConnectionPoint::Create(std::shared_ptr<StoreSession> session, LONG sinkList,
                                                 REFIID eventIid)
{
    return ComRef<IConnectionPoint>::Adopt(new ConnectionPoint(std::move(session), sinkList, eventIid));
}

ConnectionPoint::ConnectionPoint(std::shared_ptr<StoreSession> session, LONG sinkList, REFIID eventIid)
    : m_session(std::move(session)), m_sinkList(sinkList), m_eventIid(eventIid)
{
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG ConnectionPoint::AddRef()
{
    return m_refs.Increment();
}

ULONG ConnectionPoint::Release()
{
    const ULONG count = m_refs.Decrement();
    if (count == 0) {
        delete this;
    }
    return count;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (cookie == nullptr) {
        return E_POINTER;
    }
    *cookie = 0;
    if (sink == nullptr) {
        return E_POINTER;
    }
    ComRef<IDispatch> dispatch;
    if (FAILED(sink->QueryInterface(m_eventIid, reinterpret_cast<void**>(dispatch.Out()))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.Out())))) {
        return CONNECT_E_CANNOTCONNECT;
    }
    if (!dispatch) {
        return CONNECT_E_CANNOTCONNECT;
    }
    try {
        *cookie = m_session->Advise(m_sinkList, std::move(dispatch));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie)
{
    return m_session->Unadvise(m_sinkList, cookie) ? S_OK : CONNECT_E_NOCONNECTION;
}

}  // namespace vellumir::store
