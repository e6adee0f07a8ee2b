#include "store/event_connection.h"

#include <stdexcept>

#include "store/com_error.h"

namespace {

ComPtr<IConnectionPointContainer> ContainerOf(IUnknown* source)
{
    ComPtr<IConnectionPointContainer> container;
    const HRESULT hr = As(source, container);
    if (FAILED(hr)) {
        RaiseError(hr);
    }
    if (!container) {
        RaiseError(E_NOINTERFACE);
    }
    return container;
}

ComPtr<IConnectionPoint> ConnectionPointOf(IConnectionPointContainer* container, REFIID eventsIid)
{
    ComPtr<IConnectionPoint> point;
    const HRESULT hr = container->FindConnectionPoint(eventsIid, point.Receive());
    if (FAILED(hr)) {
        RaiseError(hr);
    }
    if (!point) {
        RaiseError(E_POINTER);
    }
    return point;
}

}  // namespace

void AdviseEvents(IUnknown* source, REFIID eventsIid, IUnknown* sink, DWORD& cookie, ComPtr<IUnknown>& connectedSource)
{
    if (connectedSource) {
        throw std::runtime_error("Cannot double advise.");
    }
    ComPtr<IConnectionPointContainer> container = ContainerOf(source);
    DWORD newCookie = 0;
    HRESULT hr = S_OK;
    {
        ComPtr<IConnectionPoint> point = ConnectionPointOf(container.Get(), eventsIid);
        hr = point->Advise(sink, &newCookie);
    }
    if (FAILED(hr)) {
        RaiseError(hr);
    }
    cookie = newCookie;
    connectedSource = ComPtr<IUnknown>::Share(source);
}

void UnadviseEvents(REFIID eventsIid, DWORD& cookie, ComPtr<IUnknown>& connectedSource)
{
    if (!connectedSource) {
        return;
    }
    ComPtr<IConnectionPointContainer> container = ContainerOf(connectedSource.Get());
    ComPtr<IConnectionPoint> point = ConnectionPointOf(container.Get(), eventsIid);
    const HRESULT hr = point->Unadvise(cookie);
    cookie = 0;
    connectedSource.Reset();
    point.Reset();
    if (FAILED(hr)) {
        RaiseError(hr);
    }
}
