#include "store/error_boundary.h"

#include <new>
#include <optional>
#include <string>

#include "platform/error_object.h"
#include "platform/owned_bstr.h"
#include "platform/rpc.h"
#include "store/com_error.h"
#include "store/string_conversions.h"

namespace {

bool IsNil(REFGUID guid)
{
    UUID nil;
    UuidCreateNil(&nil);
    return guid == nil;
}

bool HasText(const char16_t* text) { return text != nullptr && text[0] != u'\0'; }

// The text of a BSTR that the caller hands over, up to its first NUL; none for a null one.
std::optional<std::u16string> TakeText(BSTR text)
{
    const OwnedBstr owned(text);
    if (owned.Get() == nullptr) {
        return std::nullopt;
    }
    return BstrToWide(owned.Get());
}

ErrorObjectFields FieldsWithoutObject(const char16_t* operation, REFIID iid)
{
    ErrorObjectFields fields;
    if (HasText(operation)) {
        fields.source = operation;
    }
    fields.guid = iid;
    return fields;
}

ErrorObjectFields FieldsOf(const com_error& failure, const char16_t* operation, REFIID iid)
{
    if (failure.ErrorInfo() == nullptr) {
        return FieldsWithoutObject(operation, iid);
    }
    ErrorObjectFields fields;
    fields.description = TakeText(failure.Description());
    fields.source = TakeText(failure.Source());
    if (!fields.source && HasText(operation)) {
        fields.source = operation;
    }
    const GUID guid = failure.Guid();
    fields.guid = IsNil(guid) ? iid : guid;
    fields.helpFile = TakeText(failure.HelpFile());
    fields.helpContext = failure.HelpContext();
    return fields;
}

void PublishWithDescription(const char* description, const char16_t* operation, REFIID iid)
{
    ErrorObjectFields fields = FieldsWithoutObject(operation, iid);
    fields.description = TakeText(MultiByteToBstr(description));
    PublishErrorObject(std::move(fields));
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
            PublishErrorObject(FieldsOf(failure, operation, iid));
        } catch (const std::bad_alloc&) {
            // This standard library calls it "std::bad_alloc"; the text users know is the system's.
            hr = E_FAIL;
            PublishWithDescription("bad allocation", operation, iid);
        } catch (const std::exception& failure) {
            hr = E_FAIL;
            PublishWithDescription(failure.what(), operation, iid);
        } catch (HRESULT thrown) {
            hr = thrown;
            PublishErrorObject(FieldsWithoutObject(operation, iid));
        } catch (...) {
            PublishErrorObject(FieldsWithoutObject(operation, iid));
        }
    } catch (const std::exception&) {
        // Out of memory, or the failure's own error object failed to answer: publishing stops
        // there, and the call still returns the failure's HRESULT.
    }
    return hr;
}
