// Counts the messages that the store reports as created during a run.
//
// The engine keeps its per-directory message counts to itself (they only reach the log lines),
// and they count the messages handed over, not those stored; so the run summary listens
// to the folder manager's OnNewMessage event instead, which the store fires for a message once
// it is in the store: a second sink beside the holder's own, connected for the length of one run.
#pragma once

#include <cstdint>

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "store/oe_interfaces.h"

using StoreMessageCounterInterfaces =
    ComInterfaces<ComInterface<IOEFolderManagerEvents>, ComInterface<IOEFolderManagerEvents, IID_IDispatch>>;

// The object belongs to its owner: the reference count (References()) only tells whether a
// connection still holds it, and the last Release deletes nothing.
class StoreMessageCounter final : public OwnedComObject<StoreMessageCounterInterfaces, IOEFolderManagerEvents> {
public:
    StoreMessageCounter() = default;
    ~StoreMessageCounter() override = default;

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;

    std::int64_t Count() const noexcept { return m_count; }
    void Reset() noexcept { m_count = 0; }

private:
    std::int64_t m_count = 0;
};

// One sink advised on one event source. It keeps a reference to the source, so the source
// lives until the connection is undone; the last release of a folder manager is where the
// store makes the run durable, and it then happens here, inside the timed run.
class EventConnection {
public:
    EventConnection() = default;
    EventConnection(const EventConnection&) = delete;
    EventConnection& operator=(const EventConnection&) = delete;
    ~EventConnection() { Disconnect(); }

    // Advises sink on source's events of interface `events`. False, holding nothing, when the
    // source has no such connection point or refuses the sink.
    bool Connect(IUnknown* source, REFIID events, IUnknown* sink);
    // Unadvises (a failure there is of no consequence: the source is released right after)
    // and releases the source.
    void Disconnect() noexcept;
    bool IsConnected() const noexcept { return static_cast<bool>(m_source); }

private:
    IID m_events{};
    DWORD m_cookie = 0;
    ComPtr<IUnknown> m_source;
};
