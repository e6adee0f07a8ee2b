#include "component/error_publishing.h"

#include <new>
#include <string>

#include "platform/utf8.h"
#include "component/store_error.h"
#include "platform/error_object.h"

namespace vellumir::component {

namespace {

void Publish(const std::string& description, REFIID iid)
{
    // Descriptions hold paths, which may be any bytes.
    ErrorObjectFields fields;
    fields.description = Utf8ToUtf16Lenient(description);
    fields.source = u"Vellumir.Store";
    fields.guid = iid;
    PublishErrorObject(std::move(fields));
}

}  // namespace

HRESULT CurrentFailure(REFIID iid) noexcept
{
    try {
        throw;
    } catch (const StoreError& failure) {
        try {
            Publish(failure.what(), iid);
        } catch (const std::bad_alloc&) {
            // Out of memory while describing the failure: the HRESULT still tells it.
        }
        return failure.Result();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception& failure) {
        try {
            Publish(failure.what(), iid);
        } catch (const std::bad_alloc&) {
            // As above.
        }
        return E_FAIL;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace vellumir::component
