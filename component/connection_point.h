// The connection point of one event interface of one store object.
#pragma once

#include <memory>

#include "component/store_session.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/ocidl.h"

namespace vellumir::component {

class ConnectionPoint final : public ComObject<ComInterfaces<ComInterface<IConnectionPoint>>, IConnectionPoint> {
public:
    // Connections go to the session's sink list sinkList; a sink must answer eventIid or
    // IDispatch.
    static ComPtr<IConnectionPoint> Create(std::shared_ptr<StoreSession> session, LONG sinkList, REFIID eventIid);

    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;

private:
    ConnectionPoint(std::shared_ptr<StoreSession> session, LONG sinkList, REFIID eventIid);
    ~ConnectionPoint() override = default;

    std::shared_ptr<StoreSession> m_session;
    LONG m_sinkList;
    IID m_eventIid;
};

}  // namespace vellumir::component
