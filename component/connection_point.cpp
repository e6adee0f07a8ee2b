/*
 * Exposes one sink list of a shared StoreSession as a connection point. Advise gets the sink as an
 * IDispatch, through the event interface if the sink answers to it, and registers it with the
 * session, whose cookie it returns. Unadvise passes the cookie back to the session.
 */
#include "component/connection_point.h"

namespace vellumir::component {

ComPtr<IConnectionPoint> ConnectionPoint::Create(std::shared_ptr<StoreSession> session, LONG sinkList, REFIID eventIid)
{
    return ComPtr<IConnectionPoint>::Adopt(new ConnectionPoint(std::move(session), sinkList, eventIid));
}

ConnectionPoint::ConnectionPoint(std::shared_ptr<StoreSession> session, LONG sinkList, REFIID eventIid)
    : m_session(std::move(session)), m_sinkList(sinkList), m_eventIid(eventIid)
{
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
    // The event interface is known by its identifier alone; it derives from IDispatch.
    ComPtr<IDispatch> dispatch;
    if (FAILED(sink->QueryInterface(m_eventIid, dispatch.ReceiveVoid()))) {
        dispatch = As<IDispatch>(sink);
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

}  // namespace vellumir::component
