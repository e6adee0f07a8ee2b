#include "tests/store/fake_event_source.h"

namespace store_test {

namespace {

HRESULT AnswerSourceQuery(REFIID riid, REFIID own, IUnknown* main, IConnectionPointContainer* container,
                          const ConnectionScript& script, void** object)
{
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == own) {
        *object = main;
    } else if (riid == IID_IConnectionPointContainer) {
        if (FAILED(script.containerQuery)) {
            return script.containerQuery;
        }
        if (script.containerNull) {
            return S_OK;
        }
        *object = container;
    } else {
        return E_NOINTERFACE;
    }
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
}

HRESULT FindPoint(EventSourceState& state, REFIID riid, REFIID eventsIid, IConnectionPoint** point)
{
    *point = nullptr;
    if (FAILED(state.script.find)) {
        return state.script.find;
    }
    if (riid != eventsIid) {
        return CONNECT_E_NOCONNECTION;
    }
    *point = &state.point;
    state.point.AddRef();
    return S_OK;
}

}  // namespace

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** object)
{
    if (riid != IID_IUnknown && riid != IID_IConnectionPoint) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    ++advises;
    *cookie = 0;
    if (FAILED(m_script.advise)) {
        return m_script.advise;
    }
    IDispatch* events = nullptr;
    if (FAILED(sink->QueryInterface(m_eventsIid, reinterpret_cast<void**>(&events)))) {
        return CONNECT_E_CANNOTCONNECT;
    }
    *cookie = m_nextCookie++;
    sinks[*cookie] = events;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie)
{
    ++unadvises;
    const auto found = sinks.find(cookie);
    if (found == sinks.end()) {
        return CONNECT_E_NOCONNECTION;
    }
    found->second->Release();
    sinks.erase(found);
    return m_script.unadvise;
}

std::vector<HRESULT> ConnectionPoint::Fire(DISPID member, const std::vector<LONG>& arguments)
{
    std::vector<VARIANTARG> values(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        VARIANTARG& value = values[arguments.size() - 1 - i];
        VariantInit(&value);
        value.vt = VT_I4;
        value.lVal = arguments[i];
    }
    DISPPARAMS params{values.data(), nullptr, static_cast<UINT>(values.size()), 0};
    std::vector<HRESULT> results;
    for (auto& [cookie, sink] : sinks) {
        results.push_back(sink->Invoke(member, IID_IUnknown, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
    }
    return results;
}

HRESULT FakeFolder::QueryInterface(REFIID riid, void** object)
{
    return AnswerSourceQuery(riid, IID_IOEFolder, static_cast<IOEFolder*>(this),
                             static_cast<IConnectionPointContainer*>(this), m_state.script, object);
}

HRESULT FakeFolder::FindConnectionPoint(REFIID riid, IConnectionPoint** point)
{
    return FindPoint(m_state, riid, IID_IOEFolderEvents, point);
}

HRESULT FakeFolderManager::QueryInterface(REFIID riid, void** object)
{
    return AnswerSourceQuery(riid, IID_IOEFolderManager, static_cast<IOEFolderManager*>(this),
                             static_cast<IConnectionPointContainer*>(this), m_state.script, object);
}

HRESULT FakeFolderManager::FindConnectionPoint(REFIID riid, IConnectionPoint** point)
{
    return FindPoint(m_state, riid, IID_IOEFolderManagerEvents, point);
}

}  // namespace store_test
