/*
 * Builds an error object with the description and the source "Vellumir" and throws com_error with
 * it, or falls back to RaiseError with hr alone.
 */
#include "engine/described_error.h"

#include <utility>

#include "platform/error_object.h"
#include "store/com_error.h"

void RaiseErrorWithDescription(HRESULT hr, std::u16string description)
{
    ErrorObjectFields fields;
    fields.description = std::move(description);
    fields.source = u"Vellumir";
    if (const ComPtr<IErrorInfo> info = MakeErrorObject(std::move(fields))) {
        throw com_error(hr, info.Get());
    }
    RaiseError(hr);
}
