#include "engine/message_counter.h"

#include <exception>

#include "store/com_error.h"
#include "store/event_connection.h"

namespace {

// IOEFolderManagerEvents::OnNewMessage(folderId, messageId)
constexpr DISPID kOnNewMessage = 6;

}  // namespace

HRESULT StoreMessageCounter::GetTypeInfoCount(UINT* count)
{
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT StoreMessageCounter::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info != nullptr) {
        *info = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT StoreMessageCounter::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT StoreMessageCounter::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    if (member == kOnNewMessage) {
        ++m_count;
    }
    return S_OK;
}

bool EventConnection::Connect(IUnknown* source, REFIID events, IUnknown* sink)
{
    Disconnect();
    if (source == nullptr) {
        return false;
    }
    try {
        AdviseEvents(source, events, sink, m_cookie, m_source);
    } catch (const com_error&) {
        return false;  // the source has no such events or refuses the sink: nothing is recorded
    }
    m_events = events;
    return true;
}

void EventConnection::Disconnect() noexcept
{
    try {
        UnadviseEvents(m_events, m_cookie, m_source);
    } catch (const std::exception&) {
        // Of no consequence: the source is released right below, which ends the connection too.
    }
    m_cookie = 0;
    m_source.Reset();
}
