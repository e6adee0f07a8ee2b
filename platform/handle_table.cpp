/*
 * Keeps the process-wide table behind HANDLE values, a map from numbers to shared objects guarded
 * by one mutex. Insert hands out the next number. Find shares the object and leaves it in place.
 * Take removes it only when the kind check accepts it, and from then on Find and Take on that
 * number give null.
 */
#include "platform/handle_table.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<HandleObject>> objects;
    // Multiples of 4 like the platform's, starting above the values callers treat as special.
    std::uintptr_t nextValue = 4;
};

HandleTable& Table()
{
    static HandleTable table;
    return table;
}

std::uintptr_t ValueOf(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

HANDLE InsertHandleObject(std::shared_ptr<HandleObject> object)
{
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    const std::uintptr_t value = table.nextValue;
    // Numbers only grow (4, 8, 12, ...), so the number of a closed handle never comes to name a
    // newer object.
    table.nextValue += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> FindHandleObject(HANDLE handle)
{
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    const auto it = table.objects.find(ValueOf(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<HandleObject> TakeHandleObject(HANDLE handle, const std::function<bool(const HandleObject&)>& isKind)
{
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    const auto it = table.objects.find(ValueOf(handle));
    if (it == table.objects.end() || !isKind(*it->second)) {
        return nullptr;
    }
    // The object is moved out before the erase so that the caller holds the last table reference,
    // and its Close runs after the lock is released.
    std::shared_ptr<HandleObject> taken = std::move(it->second);
    table.objects.erase(it);
    return taken;
}
