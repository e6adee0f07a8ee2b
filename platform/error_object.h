// The one way this program fills an error object: what a failure says (description, source,
// GUID, help) set on a new object from CreateErrorInfo in a fixed order, for a thrown com_error
// to carry or for SetErrorInfo to publish. The component reaches these through the program, as
// it reaches CreateErrorInfo.
#pragma once

#include <optional>
#include <string>

#include "platform/com_ptr.h"
#include "platform/errorinfo.h"

// What one failure's error object says. A source or help file left out, and the nil GUID, are
// not set; a description left out is set as none.
struct ErrorObjectFields {
    std::optional<std::u16string> description;
    std::optional<std::u16string> source;
    GUID guid{};
    std::optional<std::u16string> helpFile;
    // Set only with a help file.
    DWORD helpContext = 0;
};

// A new error object that says fields, set in this order: the description (SetDescription also
// when there is none), the source, the GUID, the help file and then the help context. Null when
// CreateErrorInfo gives no object or memory runs out on the way.
ComPtr<IErrorInfo> MakeErrorObject(ErrorObjectFields fields) noexcept;

// Makes the error object of fields the calling thread's (SetErrorInfo). Where none can be made,
// the thread's error object stays as it was.
void PublishErrorObject(ErrorObjectFields fields) noexcept;
