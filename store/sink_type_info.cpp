#include "store/sink_type_info.h"

#include <atomic>

#include "platform/com_ptr.h"
#include "platform/synchapi.h"
#include "store/oe_interfaces.h"

namespace {

// The module lock: created on first use, deleted at process exit. It guards only the loading
// of the type information.
class ModuleLock {
public:
    ModuleLock() { InitializeCriticalSection(&m_section); }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
    ~ModuleLock() { DeleteCriticalSection(&m_section); }

    static ModuleLock& Instance()
    {
        static ModuleLock lock;
        return lock;
    }

    void Enter() { EnterCriticalSection(&m_section); }
    void Leave() { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};

class ModuleLockHeld {
public:
    ModuleLockHeld() { ModuleLock::Instance().Enter(); }
    ModuleLockHeld(const ModuleLockHeld&) = delete;
    ModuleLockHeld& operator=(const ModuleLockHeld&) = delete;
    ~ModuleLockHeld() { ModuleLock::Instance().Leave(); }
};

// Kept for the life of the process and never released, like the platform's own cache.
std::atomic<ITypeInfo*> cachedFolderEventsInfo{nullptr};
std::atomic<ITypeInfo*> cachedFolderManagerEventsInfo{nullptr};

ITypeInfo* Load(REFIID iid)
{
    ComPtr<ITypeLib> library;
    // A library that cannot be loaded simply leaves no type information.
    LoadRegTypeLib(LIBID_Tarnwick, TarnwickMajorVersion, TarnwickMinorVersion, 0, library.Receive());
    if (!library) {
        return nullptr;
    }
    ComPtr<ITypeInfo> info;
    if (FAILED(library->GetTypeInfoOfGuid(iid, info.Receive()))) {
        return nullptr;
    }
    return info.Detach();
}

}  // namespace

ITypeInfo* EventTypeInfo(REFIID iid)
{
    std::atomic<ITypeInfo*>& cached =
        iid == IID_IOEFolderEvents ? cachedFolderEventsInfo : cachedFolderManagerEventsInfo;
    if (ITypeInfo* info = cached.load()) {
        return info;
    }
    ModuleLockHeld held;
    if (ITypeInfo* info = cached.load()) {
        return info;
    }
    ITypeInfo* info = Load(iid);
    cached.store(info);
    return info;
}
