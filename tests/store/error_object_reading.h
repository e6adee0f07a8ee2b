// Reading an error object's fields in one go, for comparisons in tests.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "platform/errorinfo.h"

namespace store_test {

struct ErrorFields {
    std::optional<std::u16string> description;
    std::optional<std::u16string> source;
    GUID guid{};
    std::optional<std::u16string> helpFile;
    DWORD helpContext = 0;

    friend bool operator==(const ErrorFields&, const ErrorFields&) = default;
};

inline std::optional<std::u16string> ReadText(IErrorInfo* info, HRESULT (IErrorInfo::*getter)(BSTR*))
{
    BSTR text = nullptr;
    if (FAILED((info->*getter)(&text)) || text == nullptr) {
        return std::nullopt;
    }
    std::u16string result(text, SysStringLen(text));
    SysFreeString(text);
    return result;
}

inline ErrorFields ReadFields(IErrorInfo* info)
{
    ErrorFields fields;
    fields.description = ReadText(info, &IErrorInfo::GetDescription);
    fields.source = ReadText(info, &IErrorInfo::GetSource);
    info->GetGUID(&fields.guid);
    fields.helpFile = ReadText(info, &IErrorInfo::GetHelpFile);
    info->GetHelpContext(&fields.helpContext);
    return fields;
}

// Takes the calling thread's error object; nullopt when there is none.
inline std::optional<ErrorFields> TakeThreadErrorFields()
{
    IErrorInfo* info = nullptr;
    GetErrorInfo(0, &info);
    if (info == nullptr) {
        return std::nullopt;
    }
    ErrorFields fields = ReadFields(info);
    info->Release();
    return fields;
}

inline std::string Utf8(const std::optional<std::u16string>& text)
{
    if (!text) {
        return "(none)";
    }
    std::string out;
    for (char16_t c : *text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return '"' + out + '"';
}

inline void PrintTo(const ErrorFields& fields, std::ostream* out)
{
    *out << "{description " << Utf8(fields.description) << ", source " << Utf8(fields.source) << ", guid " << std::hex
         << fields.guid.Data1 << std::dec << ", help file " << Utf8(fields.helpFile) << ", context "
         << fields.helpContext << "}";
}

// A new error object with the given fields; the caller releases it.
inline IErrorInfo* MakeErrorObject(const ErrorFields& fields)
{
    ICreateErrorInfo* created = nullptr;
    if (FAILED(CreateErrorInfo(&created))) {
        return nullptr;
    }
    auto text = [](const std::optional<std::u16string>& value) {
        return value ? const_cast<LPOLESTR>(value->c_str()) : nullptr;
    };
    created->SetDescription(text(fields.description));
    created->SetSource(text(fields.source));
    created->SetGUID(fields.guid);
    created->SetHelpFile(text(fields.helpFile));
    created->SetHelpContext(fields.helpContext);
    IErrorInfo* info = nullptr;
    created->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    created->Release();
    return info;
}

inline IErrorInfo* MakeErrorObject(const char16_t* description)
{
    return MakeErrorObject(ErrorFields{description, std::nullopt, GUID{}, std::nullopt, 0});
}

}  // namespace store_test
