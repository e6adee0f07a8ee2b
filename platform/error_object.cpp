/*
 * Builds error objects from ErrorObjectFields. CreateErrorInfo gives an ICreateErrorInfo, Fill
 * sets the fields in a fixed order and stops at the first failed setter, and the object is then
 * queried as IErrorInfo. PublishErrorObject passes the object to SetErrorInfo only when one was
 * made.
 */
#include "platform/error_object.h"

#include <utility>

namespace {

// The setters take a text they do not change through a pointer to non-const, as the platform's do.
LPOLESTR TextOf(std::optional<std::u16string>& text) { return text ? text->data() : nullptr; }

bool Fill(ICreateErrorInfo& created, ErrorObjectFields& fields)
{
    // SetDescription is always called, with null when there is no description.
    if (FAILED(created.SetDescription(TextOf(fields.description)))) {
        return false;
    }
    if (fields.source && FAILED(created.SetSource(TextOf(fields.source)))) {
        return false;
    }
    // The nil GUID is left unset.
    if (fields.guid != GUID_NULL && FAILED(created.SetGUID(fields.guid))) {
        return false;
    }
    if (fields.helpFile) {
        if (FAILED(created.SetHelpFile(TextOf(fields.helpFile)))) {
            return false;
        }
        // The help context is set only alongside a help file, and its result ends the fill.
        return SUCCEEDED(created.SetHelpContext(fields.helpContext));
    }
    return true;
}

}  // namespace

ComPtr<IErrorInfo> MakeErrorObject(ErrorObjectFields fields) noexcept
{
    ComPtr<ICreateErrorInfo> created;
    // A failed creation, a null object or any failed setter gives null, and the partly filled
    // object is dropped.
    if (FAILED(CreateErrorInfo(created.Receive())) || !created || !Fill(*created.Get(), fields)) {
        return {};
    }
    return created.As<IErrorInfo>();
}

void PublishErrorObject(ErrorObjectFields fields) noexcept
{
    if (const ComPtr<IErrorInfo> info = MakeErrorObject(std::move(fields))) {
        // The first argument is 0, as SetErrorInfo requires.
        SetErrorInfo(0, info.Get());
    }
}
