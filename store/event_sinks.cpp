// The IDispatch side of both event sinks: type information and the dispatch of events by DISPID.
#include <array>
#include <functional>
#include <span>

#include "store/error_boundary.h"
#include "store/event_sinks.h"
#include "store/sink_type_info.h"

namespace {

struct EventEntry {
    const char16_t* name;
    UINT argumentCount;
};

// Indexed by DISPID - 1.
constexpr std::array<EventEntry, 4> kFolderEvents{{
    {u"OnNewMessage", 1},
    {u"OnMessageDeleted", 1},
    {u"OnDeletion", 0},
    {u"OnMessageUnreadChange", 2},
}};

constexpr std::array<EventEntry, 6> kFolderManagerEvents{{
    {u"OnFolderCreated", 1},
    {u"OnFolderDeleted", 1},
    {u"OnFolderRenamed", 1},
    {u"OnFolderMoved", 1},
    {u"OnFolderUnreadChanged", 1},
    {u"OnNewMessage", 2},
}};

// A VT_I4 copy of one argument, cleared when it goes out of scope.
class ConvertedArgument {
public:
    ConvertedArgument() { VariantInit(&m_value); }
    ConvertedArgument(const ConvertedArgument&) = delete;
    ConvertedArgument& operator=(const ConvertedArgument&) = delete;
    ~ConvertedArgument() { VariantClear(&m_value); }

    HRESULT From(const VARIANTARG& argument) { return VariantChangeType(&m_value, &argument, 0, VT_I4); }
    LONG Value() const { return m_value.lVal; }

private:
    VARIANT m_value;
};

using Handler = std::function<void(DISPID member, long first, long second)>;

// The handler's arguments: the argument array holds them last first.
HRESULT ConvertArguments(const DISPPARAMS& params, std::array<long, 2>& values)
{
    std::array<ConvertedArgument, 2> temporaries;
    for (UINT i = 0; i < params.cArgs; ++i) {
        const VARIANTARG& argument = params.rgvarg[params.cArgs - 1 - i];
        if (argument.vt == VT_I4) {
            values[i] = argument.lVal;
            continue;
        }
        if (FAILED(temporaries[i].From(argument))) {
            return DISP_E_BADVARTYPE;
        }
        values[i] = temporaries[i].Value();
    }
    return S_OK;
}

HRESULT DispatchEvent(std::span<const EventEntry> events, REFIID eventsIid, DISPID member, WORD flags,
                      const DISPPARAMS* params, const Handler& handler)
{
    static constexpr DISPPARAMS kNoArguments{nullptr, nullptr, 0, 0};
    const DISPPARAMS& given = params != nullptr ? *params : kNoArguments;
    if (given.cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    if (member < 1 || static_cast<std::size_t>(member) > events.size()) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if ((flags & DISPATCH_METHOD) == 0) {
        return S_OK;
    }
    const EventEntry& event = events[static_cast<std::size_t>(member - 1)];
    if (given.cArgs != event.argumentCount) {
        return DISP_E_BADPARAMCOUNT;
    }
    std::array<long, 2> values{};
    try {
        const HRESULT converted = ConvertArguments(given, values);
        if (FAILED(converted)) {
            return converted;
        }
    } catch (...) {
        return HandleFailureAtBoundary(nullptr, eventsIid);
    }
    try {
        handler(member, values[0], values[1]);
    } catch (...) {
        return HandleFailureAtBoundary(event.name, eventsIid);
    }
    return S_OK;
}

HRESULT GiveTypeInfo(REFIID eventsIid, ITypeInfo** info)
{
    if (info == nullptr) {
        return E_POINTER;
    }
    *info = EventTypeInfo(eventsIid);
    if (*info == nullptr) {
        return E_NOTIMPL;
    }
    (*info)->AddRef();
    return S_OK;
}

HRESULT MapNames(REFIID eventsIid, LPOLESTR* names, UINT count, DISPID* ids)
{
    ITypeInfo* info = EventTypeInfo(eventsIid);
    if (info == nullptr) {
        return E_NOTIMPL;
    }
    return info->GetIDsOfNames(names, count, ids);
}

HRESULT CountTypeInfo(UINT* count)
{
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 1;
    return S_OK;
}

}  // namespace

HRESULT IOEFolderEventsImpl::GetTypeInfoCount(UINT* count) { return CountTypeInfo(count); }

HRESULT IOEFolderEventsImpl::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    return GiveTypeInfo(IID_IOEFolderEvents, info);
}

HRESULT IOEFolderEventsImpl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    return MapNames(IID_IOEFolderEvents, names, count, ids);
}

HRESULT IOEFolderEventsImpl::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                    UINT*)
{
    return DispatchEvent(kFolderEvents, IID_IOEFolderEvents, member, flags, params,
                         [this](DISPID event, long first, long second) {
                             switch (event) {
                             case 1:
                                 OnNewMessage(first);
                                 break;
                             case 2:
                                 OnMessageDeleted(first);
                                 break;
                             case 3:
                                 OnDeletion();
                                 break;
                             case 4:
                                 OnMessageUnreadChange(first, second);
                                 break;
                             }
                         });
}

HRESULT IOEFolderManagerEventsImpl::GetTypeInfoCount(UINT* count) { return CountTypeInfo(count); }

HRESULT IOEFolderManagerEventsImpl::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    return GiveTypeInfo(IID_IOEFolderManagerEvents, info);
}

HRESULT IOEFolderManagerEventsImpl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    return MapNames(IID_IOEFolderManagerEvents, names, count, ids);
}

HRESULT IOEFolderManagerEventsImpl::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*,
                                           EXCEPINFO*, UINT*)
{
    return DispatchEvent(kFolderManagerEvents, IID_IOEFolderManagerEvents, member, flags, params,
                         [this](DISPID event, long first, long second) {
                             switch (event) {
                             case 1:
                                 OnFolderCreated(first);
                                 break;
                             case 2:
                                 OnFolderDeleted(first);
                                 break;
                             case 3:
                                 OnFolderRenamed(first);
                                 break;
                             case 4:
                                 OnFolderMoved(first);
                                 break;
                             case 5:
                                 OnFolderUnreadChanged(first);
                                 break;
                             case 6:
                                 OnNewMessage(first, second);
                                 break;
                             }
                         });
}
