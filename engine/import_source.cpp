#include "engine/import_source.h"

#include "engine/scoped_handles.h"
#include "platform/errhandlingapi.h"
#include "platform/fileapi.h"
#include "platform/find_file.h"
#include "store/com_error.h"
#include "store/failure_text.h"

namespace {

std::u16string Refusal(const std::u16string& path, const std::u16string& reason)
{
    return u"Cannot import from " + path + u": " + reason;
}

std::u16string SystemReason(DWORD code) { return FailureText(com_error(HRESULT_FROM_WIN32(code))); }

}  // namespace

std::optional<std::u16string> SourceRefusal(const std::u16string& path)
{
    WIN32_FIND_DATAW entry{};
    if (FindHandle(FindFirstFileW((path + u"/*.*").c_str(), &entry)).IsValid()) {
        return std::nullopt;
    }
    const DWORD listing = GetLastError();
    // Any other listing failure, such as a missing path or a denied directory, is refused at once
    // without trying the path as a file.
    if (listing != ERROR_DIRECTORY) {
        return Refusal(path, SystemReason(listing));
    }
    // Not a directory: a file, which is read as the walk reads a message, without waiting on it.
    if (FileHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr))
            .IsValid()) {
        return std::nullopt;
    }
    const DWORD opening = GetLastError();
    // This open failure gets its own wording rather than the system's text.
    if (opening == ERROR_NOT_SUPPORTED) {
        return Refusal(path, u"it is neither a directory nor a regular file");
    }
    return Refusal(path, SystemReason(opening));
}
