#include "platform/wide_print.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/file_names.h"

namespace {

void AppendString(std::u16string& out, const char16_t* text)
{
    out += text != nullptr ? std::u16string_view(text) : std::u16string_view(u"(null)");
}

void AppendDecimal(std::u16string& out, int value)
{
    const std::string digits = std::to_string(value);
    out.append(digits.begin(), digits.end());
}

std::u16string Format(const char16_t* format, va_list arguments)
{
    std::u16string out;
    for (const char16_t* p = format; *p != u'\0'; ++p) {
        if (*p != u'%') {
            out.push_back(*p);
            continue;
        }
        switch (p[1]) {
        case u's':
            AppendString(out, va_arg(arguments, const char16_t*));
            ++p;
            break;
        case u'd':
            AppendDecimal(out, va_arg(arguments, int));
            ++p;
            break;
        case u'%':
            out.push_back(u'%');
            ++p;
            break;
        default:
            out.push_back(u'%');  // an unknown conversion prints as written
            break;
        }
    }
    return out;
}

}  // namespace

int wprintf(const char16_t* format, ...)
{
    if (format == nullptr) {
        return -1;
    }
    va_list arguments;
    va_start(arguments, format);
    const std::u16string text = Format(format, arguments);
    va_end(arguments);
    const std::string bytes = EncodeFileNameForDisplay(text);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
        return -1;
    }
    return static_cast<int>(text.size());
}

std::u16string FormatWide(const char16_t* format, ...)
{
    if (format == nullptr) {
        return {};
    }
    va_list arguments;
    va_start(arguments, format);
    std::u16string text = Format(format, arguments);
    va_end(arguments);
    return text;
}
