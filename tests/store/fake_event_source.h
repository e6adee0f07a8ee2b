// Small store objects for the holder tests: a folder and a folder manager that are
// connection-point containers, count their references, Advise and Unadvise calls, can be told to
// fail any step of a connection, and fire events to their advised sinks.
#pragma once

#include <map>
#include <vector>

#include "platform/oaidl.h"
#include "platform/ocidl.h"
#include "store/oe_interfaces.h"

namespace store_test {

// How the object answers each step of a connection.
struct ConnectionScript {
    HRESULT containerQuery = S_OK;  // QueryInterface(IID_IConnectionPointContainer)
    bool containerNull = false;     // the query succeeds but gives null
    HRESULT find = S_OK;            // FindConnectionPoint
    HRESULT advise = S_OK;
    HRESULT unadvise = S_OK;  // the sink is dropped all the same
};

class ConnectionPoint final : public IConnectionPoint {
public:
    // Sinks still advised when the point goes are not released: holders outlive no test's fake,
    // and a holder whose disconnect failed may already be gone.
    ConnectionPoint(const IID& eventsIid, ConnectionScript& script) : m_eventsIid(eventsIid), m_script(script) {}

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override { return --m_references; }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;

    // Invokes the event on every advised sink, the arguments given in the handler's order.
    std::vector<HRESULT> Fire(DISPID member, const std::vector<LONG>& arguments);

    int references() const { return m_references; }
    int advises = 0;
    int unadvises = 0;
    std::map<DWORD, IDispatch*> sinks;

private:
    const IID& m_eventsIid;
    ConnectionScript& m_script;
    int m_references = 0;
    DWORD m_nextCookie = 41;
};

// The part every fake object shares: references, the container and its one connection point.
class EventSourceState {
public:
    explicit EventSourceState(const IID& eventsIid) : point(eventsIid, script) {}

    ConnectionScript script;
    ConnectionPoint point;
    int references = 1;  // the test's own
};

class FakeFolder final : public IOEFolder, public IConnectionPointContainer {
public:
    FakeFolder() : m_state(IID_IOEFolderEvents) {}

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return static_cast<ULONG>(++m_state.references); }
    ULONG Release() override { return static_cast<ULONG>(--m_state.references); }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT GetFirstChild(IOEFolder**) override { return E_NOTIMPL; }
    HRESULT GetNextChild(IOEFolder**) override { return E_NOTIMPL; }
    HRESULT CreateMessage(BSTR, LONG, IOEMessage**) override { return E_NOTIMPL; }
    HRESULT GetName(BSTR*) override { return E_NOTIMPL; }
    HRESULT CreateFolder(BSTR, LONG*) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

    EventSourceState& state() { return m_state; }
    ConnectionScript& script() { return m_state.script; }
    ConnectionPoint& point() { return m_state.point; }
    int references() const { return m_state.references; }

private:
    EventSourceState m_state;
};

class FakeFolderManager final : public IOEFolderManager, public IConnectionPointContainer {
public:
    FakeFolderManager() : m_state(IID_IOEFolderManagerEvents) {}

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return static_cast<ULONG>(++m_state.references); }
    ULONG Release() override { return static_cast<ULONG>(--m_state.references); }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT GetSentItemsFolder(IOEFolder**) override { return E_NOTIMPL; }
    HRESULT GetFolder(LONG, IOEFolder**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

    ConnectionScript& script() { return m_state.script; }
    ConnectionPoint& point() { return m_state.point; }
    int references() const { return m_state.references; }

private:
    EventSourceState m_state;
};

}  // namespace store_test
