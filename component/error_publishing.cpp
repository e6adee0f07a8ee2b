#include "component/error_publishing.h"

#include <new>
#include <string>

#include "platform/utf8.h"
#include "component/store_error.h"
#include "platform/com_ptr.h"
#include "platform/errorinfo.h"

namespace vellumir::component {

namespace {

void Publish(const std::string& description, REFIID iid)
{
    ComPtr<ICreateErrorInfo> created;
    if (FAILED(CreateErrorInfo(created.Receive())) || !created) {
        return;
    }
    // Descriptions hold paths, which may be any bytes.
    std::u16string text = Utf8ToUtf16Lenient(description);
    std::u16string source = u"Vellumir.Store";
    created->SetDescription(text.data());
    created->SetSource(source.data());
    created->SetGUID(iid);
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(created->QueryInterface(IID_IErrorInfo, info.ReceiveVoid()))) {
        SetErrorInfo(0, info.Get());
    }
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
