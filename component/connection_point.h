// The connection point of one event interface of one store object.
#pragma once

#include <memory>

#include "component/com_object.h"
#include "component/store_session.h"
#include "platform/ocidl.h"

namespace vellumir::store {

class ConnectionPoint final : public IConnectionPoint {
public:
    // Connections go to the session's sink list sinkList; a sink must answer eventIid or
    // IDispatch.
    static ComRef<IConnectionPoint> Create(std::shared_ptr<StoreSession> session, LONG sinkList, REFIID eventIid);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;

private:
    ConnectionPoint(std::shared_ptr<StoreSession> session, LONG sinkList, REFIID eventIid);
    ~ConnectionPoint() = default;

    RefCount m_refs;
    std::shared_ptr<StoreSession> m_session;
    LONG m_sinkList;
    IID m_eventIid;
};

}  // namespace vellumir::store
