#include "store/error_boundary.h"

#include <new>

#include "platform/com_ptr.h"
#include "platform/errorinfo.h"
#include "platform/owned_bstr.h"
#include "platform/rpc.h"
#include "store/com_error.h"
#include "store/string_conversions.h"

namespace {

// What is published for one failure.
struct ErrorFields {
    OwnedBstr description;
    OwnedBstr source;
    GUID guid{};
    OwnedBstr helpFile;
    DWORD helpContext = 0;
};

bool IsNil(REFGUID guid)
{
    UUID nil;
    UuidCreateNil(&nil);
    return guid == nil;
}

bool HasText(const char16_t* text) { return text != nullptr && text[0] != u'\0'; }

ErrorFields FieldsWithoutObject(const char16_t* operation, REFIID iid)
{
    ErrorFields fields;
    if (HasText(operation)) {
        fields.source = OwnedBstr(WideToBstr(operation));
    }
    fields.guid = iid;
    return fields;
}

ErrorFields FieldsOf(const com_error& failure, const char16_t* operation, REFIID iid)
{
    if (failure.ErrorInfo() == nullptr) {
        return FieldsWithoutObject(operation, iid);
    }
    ErrorFields fields;
    fields.description = OwnedBstr(failure.Description());
    fields.source = OwnedBstr(failure.Source());
    if (fields.source.Get() == nullptr && HasText(operation)) {
        fields.source = OwnedBstr(WideToBstr(operation));
    }
    const GUID guid = failure.Guid();
    fields.guid = IsNil(guid) ? iid : guid;
    fields.helpFile = OwnedBstr(failure.HelpFile());
    fields.helpContext = failure.HelpContext();
    return fields;
}

// Fills a new error object in the fixed order and makes it the thread's. Stops where memory
// runs out, leaving the thread's error object as it was.
void Publish(const ErrorFields& fields)
{
    ComPtr<ICreateErrorInfo> created;
    if (FAILED(CreateErrorInfo(created.Receive())) || !created) {
        return;
    }
    if (created->SetDescription(fields.description.Get()) == E_OUTOFMEMORY) {
        return;
    }
    if (fields.source.Get() != nullptr && created->SetSource(fields.source.Get()) == E_OUTOFMEMORY) {
        return;
    }
    if (!IsNil(fields.guid)) {
        created->SetGUID(fields.guid);
    }
    if (fields.helpFile.Get() != nullptr) {
        if (created->SetHelpFile(fields.helpFile.Get()) == E_OUTOFMEMORY) {
            return;
        }
        created->SetHelpContext(fields.helpContext);
    }
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(created->QueryInterface(IID_IErrorInfo, info.ReceiveVoid())) && info) {
        SetErrorInfo(0, info.Get());
    }
}

void PublishWithDescription(const char* description, const char16_t* operation, REFIID iid)
{
    ErrorFields fields = FieldsWithoutObject(operation, iid);
    fields.description = OwnedBstr(MultiByteToBstr(description));
    Publish(fields);
}

}  // namespace

HRESULT HandleFailureAtBoundary(const char16_t* operation, REFIID iid) noexcept
{
    HRESULT hr = E_UNEXPECTED;
    try {
        try {
            throw;
        } catch (const com_error& failure) {
            hr = failure.Error();
            Publish(FieldsOf(failure, operation, iid));
        } catch (const std::bad_alloc&) {
            // This standard library calls it "std::bad_alloc"; the text users know is the system's.
            hr = E_FAIL;
            PublishWithDescription("bad allocation", operation, iid);
        } catch (const std::exception& failure) {
            hr = E_FAIL;
            PublishWithDescription(failure.what(), operation, iid);
        } catch (HRESULT thrown) {
            hr = thrown;
            Publish(FieldsWithoutObject(operation, iid));
        } catch (...) {
            Publish(FieldsWithoutObject(operation, iid));
        }
    } catch (const std::exception&) {
        // Out of memory, or the failure's own error object failed to answer: publishing stops
        // there, and the call still returns the failure's HRESULT.
    }
    return hr;
}
