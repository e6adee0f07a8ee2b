#include <algorithm>
#include <memory>
#include <new>

#include "engine/import_engine.h"
#include "engine/scoped_handles.h"
#include "engine/store_call.h"
#include "platform/com_ptr.h"
#include "platform/owned_bstr.h"
#include "platform/wide_print.h"
#include "store/string_conversions.h"

namespace {

// 2^31 - 2 bytes: with its terminator the text of such a file still has a length an int can hold.
constexpr DWORD LargestMessageFile = 0x7FFFFFFE;

}  // namespace

ImportEngine::FileOutcome ImportEngine::ImportMessageFile(const std::u16string& directoryPath,
                                                          const std::u16string& entryName,
                                                          const OEFolderWrapper& folder)
{
    const std::u16string filePath = directoryPath + u'/' + entryName;
    const FileHandle file(CreateFileW(filePath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.IsValid()) {
        wprintf(u"Error opening file %s", entryName.c_str());
        return FileOutcome::Failed;
    }
    // With the high part asked for, INVALID_FILE_SIZE is also a valid low part: only the
    // error code tells a failed query.
    DWORD sizeHigh = 0;
    const DWORD size = GetFileSize(file.Get(), &sizeHigh);
    if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        return FileOutcome::Skipped;
    }
    // A message is handed over whole or not at all: the 32-bit size would cut a file of 4 GiB or
    // more short, and the conversion counts in int, its terminator included.
    if (sizeHigh != 0 || size > LargestMessageFile) {
        wprintf(u"File too large %s", entryName.c_str());
        return FileOutcome::Failed;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[std::size_t{size} + 1]);
    if (!buffer) {
        wprintf(u"Cannot allocate buffer %d for file %s", static_cast<std::int32_t>(size), entryName.c_str());
        return FileOutcome::Failed;
    }
    DWORD bytesRead = 0;
    if (!ReadFile(file.Get(), buffer.get(), size, &bytesRead, nullptr)) {
        wprintf(u"Cannot read file %s", entryName.c_str());
        return FileOutcome::Failed;
    }
    buffer[std::min(bytesRead, size)] = '\0';
    const OwnedBstr source(MultiByteToBstr(buffer.get()));
    // The bytes are in the source now; freed before the store makes its own copy, so that a large
    // message is held three times at most, not four.
    buffer.reset();
    if (folder.IsEmpty()) {
        RaiseError(E_POINTER);
    }
    ComPtr<IOEMessage> message;
    CheckFolderCall(folder->CreateMessage(source.Get(), 0, message.Receive()), folder.GetInterfacePtr());
    return FileOutcome::MessageCreated;
}
