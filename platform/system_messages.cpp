/*
 * Looks up the fixed text for a status code and hands it out through FormatMessageA. Two constant
 * tables hold the texts: system error codes, and component-model status codes that do not wrap a
 * system error code. A code is tried against the system table first, after cutting an 0x8007
 * HRESULT down to its low 16 bits, and then against the component table. The text is either copied
 * into the caller's buffer or into a new malloc block passed back through `buffer`, which
 * LocalFree releases with free. Every failure sets the last error and returns 0. Source, language
 * and arguments go unused.
 */
#include "platform/system_messages.h"

#include <cstdlib>
#include <cstring>

#include "platform/errhandlingapi.h"
#include "platform/oaidl.h"
#include "platform/ocidl.h"
#include "platform/typelib.h"

namespace {

// One table row. Its text is a string literal with static lifetime, so the pointer Find returns
// never dangles.
struct Message {
    DWORD code;
    const char* text;
};

// Texts shared by codes with the same meaning. For example, ERROR_NOT_ENOUGH_MEMORY and 14 both
// read kNoMemory, as do both disk-full codes.
constexpr const char* kNoMemory = "There is not enough memory for this operation.\r\n";
constexpr const char* kDiskFull = "The disk has no free space left.\r\n";
constexpr const char* kBadArgument = "An argument of the call is not valid.\r\n";

// System error codes. HRESULTs made from them (0x8007xxxx) read the same text.
constexpr Message kSystemMessages[] = {
    {ERROR_SUCCESS, "No error.\r\n"},
    {ERROR_INVALID_FUNCTION, "This function cannot be used here.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The file was not found.\r\n"},
    {ERROR_PATH_NOT_FOUND, "A directory on the path was not found.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open at once.\r\n"},
    {ERROR_ACCESS_DENIED, "Permission to use this object was refused.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is not valid or has been closed.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, kNoMemory},
    {14 /* ERROR_OUTOFMEMORY */, kNoMemory},
    {ERROR_NO_MORE_FILES, "There are no more entries in the directory.\r\n"},
    {ERROR_WRITE_PROTECT, "The medium is write-protected.\r\n"},
    {29 /* ERROR_WRITE_FAULT */, "Writing to the device failed.\r\n"},
    {ERROR_READ_FAULT, "Reading from the device failed.\r\n"},
    {ERROR_GEN_FAILURE, "The device failed to carry out the request.\r\n"},
    {ERROR_SHARING_VIOLATION, "Another process has the file open, so it cannot be used now.\r\n"},
    {33 /* ERROR_LOCK_VIOLATION */, "Another process has locked a part of the file.\r\n"},
    {ERROR_HANDLE_DISK_FULL, kDiskFull},
    {ERROR_NOT_SUPPORTED, "This request is not supported here.\r\n"},
    {80 /* ERROR_FILE_EXISTS */, "A file of that name exists already.\r\n"},
    {ERROR_INVALID_PARAMETER, kBadArgument},
    {ERROR_DISK_FULL, kDiskFull},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer given is too small for the result.\r\n"},
    {ERROR_INVALID_NAME, "The file name, directory name or volume label is malformed.\r\n"},
    {ERROR_BUSY, "The resource is busy.\r\n"},
    {ERROR_ALREADY_EXISTS, "Something of that name exists already.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or path is too long.\r\n"},
    {ERROR_FILE_TOO_LARGE, "The file is too large for this operation.\r\n"},
    {ERROR_DIRECTORY, "The name is not that of a directory.\r\n"},
    {ERROR_INVALID_FLAGS, "The flags given are not valid.\r\n"},
    {ERROR_NO_UNICODE_TRANSLATION, "A character has no counterpart in the target code page.\r\n"},
};

// Status codes of the component model that are not made from system error codes.
constexpr Message kComponentMessages[] = {
    {static_cast<DWORD>(E_NOTIMPL), "The object does not implement this operation.\r\n"},
    {static_cast<DWORD>(E_NOINTERFACE), "The object does not offer the requested interface.\r\n"},
    {static_cast<DWORD>(E_POINTER), "A required object was missing (null pointer).\r\n"},
    {static_cast<DWORD>(E_ABORT), "The operation was cancelled.\r\n"},
    {static_cast<DWORD>(E_FAIL), "The call failed for an unspecified reason.\r\n"},
    {static_cast<DWORD>(E_UNEXPECTED), "The call failed in a way the object did not expect.\r\n"},
    {static_cast<DWORD>(CLASS_E_NOAGGREGATION), "This class cannot be made part of another object.\r\n"},
    {static_cast<DWORD>(CLASS_E_CLASSNOTAVAILABLE), "The component's library does not serve this class.\r\n"},
    {static_cast<DWORD>(REGDB_E_CLASSNOTREG), "No component is registered for this class.\r\n"},
    {static_cast<DWORD>(CO_E_NOTINITIALIZED), "The component model has not been started on this thread.\r\n"},
    {static_cast<DWORD>(CO_E_DLLNOTFOUND), "The library that serves the component could not be loaded.\r\n"},
    {static_cast<DWORD>(CO_E_ERRORINDLL), "The component's library lacks its entry point for making objects.\r\n"},
    {static_cast<DWORD>(DISP_E_MEMBERNOTFOUND), "The object has no member with this dispatch identifier.\r\n"},
    {static_cast<DWORD>(DISP_E_TYPEMISMATCH), "A value has a type that cannot be used here.\r\n"},
    {static_cast<DWORD>(DISP_E_UNKNOWNNAME), "A member name is not known to the object.\r\n"},
    {static_cast<DWORD>(DISP_E_NONAMEDARGS), "This member takes no arguments by name.\r\n"},
    {static_cast<DWORD>(DISP_E_BADVARTYPE), "An argument has a variant type that is not supported.\r\n"},
    {static_cast<DWORD>(DISP_E_OVERFLOW), "A value is too large for the type it must take.\r\n"},
    {static_cast<DWORD>(DISP_E_BADPARAMCOUNT), "The member was called with the wrong number of arguments.\r\n"},
    {static_cast<DWORD>(TYPE_E_LIBNOTREGISTERED), "The type library is not registered.\r\n"},
    {static_cast<DWORD>(TYPE_E_ELEMENTNOTFOUND), "The type library does not describe this element.\r\n"},
    {static_cast<DWORD>(TYPE_E_CANTLOADLIBRARY), "The type library could not be loaded.\r\n"},
    {static_cast<DWORD>(CONNECT_E_NOCONNECTION), "There is no event connection with this cookie.\r\n"},
    {static_cast<DWORD>(CONNECT_E_ADVISELIMIT), "The object takes no more event connections.\r\n"},
    {static_cast<DWORD>(CONNECT_E_CANNOTCONNECT), "The sink cannot be connected to this event source.\r\n"},
};

// Linear search in table order where the first match wins; nullptr when the code is absent. N is
// deduced from the array, so the same template serves both tables.
template <std::size_t N>
const char* Find(const Message (&table)[N], DWORD code)
{
    for (const Message& message : table) {
        if (message.code == code) {
            return message.text;
        }
    }
    return nullptr;
}

// For an HRESULT with the 0x8007 prefix, only the low 16 bits are looked up, and only in the
// system table. For example, 0x80070020 looks up 0x20, and such a code never reaches the component
// table even when nothing is found. Any other code is tried as a plain system code first, then as
// a component code.
const char* SystemText(DWORD code)
{
    constexpr DWORD kFromSystemError = 0x80070000u;
    if ((code & 0xFFFF0000u) == kFromSystemError) {
        return Find(kSystemMessages, code & 0xFFFFu);
    }
    if (const char* text = Find(kSystemMessages, code)) {
        return text;
    }
    return Find(kComponentMessages, code);
}

// Sets the last error and yields the 0 that FormatMessageA returns on every failure.
DWORD Fail(DWORD code)
{
    SetLastError(code);
    return 0;
}

}  // namespace

// A null buffer is refused in both modes, because in allocating mode it carries the LPSTR* that
// receives the new block.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, va_list*)
{
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const char* text = SystemText(messageId);
    if (text == nullptr) {
        return Fail(ERROR_MR_MID_NOT_FOUND);
    }
    // The length excludes the NUL. The copy includes it, but the returned count does not.
    const std::size_t length = std::strlen(text);
    char* destination = buffer;
    // In allocating mode size plays no part. The caller's pointer is written only once malloc has
    // succeeded, so it is left untouched on failure.
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        destination = static_cast<char*>(std::malloc(length + 1));
        if (destination == nullptr) {
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        *reinterpret_cast<LPSTR*>(buffer) = destination;
    } else if (size < length + 1) {
        // size must include room for the NUL. A 40-character text needs size 41 or more, and
        // nothing is written when the buffer is shorter.
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // Copies the terminator as well, so the result is always a NUL-terminated string.
    std::memcpy(destination, text, length + 1);
    return static_cast<DWORD>(length);
}

// Pairs with the malloc in FormatMessageA. free ignores null, and the null return is the success
// value.
HLOCAL LocalFree(HLOCAL memory)
{
    std::free(memory);
    return nullptr;
}
