// The event sinks' IDispatch side: type information and Invoke by DISPID. The handlers of each
// event are left to the class that derives, and the holders derive from these.
#pragma once

#include "store/oe_interfaces.h"

// IDispatch side of the folder events sink: type information and Invoke by DISPID.
class IOEFolderEventsImpl : public IOEFolderEvents {
public:
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;

    virtual ~IOEFolderEventsImpl() = default;
    virtual void OnNewMessage(long messageId) = 0;
    virtual void OnMessageDeleted(long messageId) = 0;
    virtual void OnDeletion() = 0;
    virtual void OnMessageUnreadChange(long messageId, long unread) = 0;
};

// IDispatch side of the folder-manager events sink.
class IOEFolderManagerEventsImpl : public IOEFolderManagerEvents {
public:
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;

    virtual ~IOEFolderManagerEventsImpl() = default;
    virtual void OnFolderCreated(long folderId) = 0;
    virtual void OnFolderDeleted(long folderId) = 0;
    virtual void OnFolderRenamed(long folderId) = 0;
    virtual void OnFolderMoved(long folderId) = 0;
    virtual void OnFolderUnreadChanged(long folderId) = 0;
    virtual void OnNewMessage(long folderId, long messageId) = 0;
};
