// Reading a whole file that the store does not own and that must be a regular one: the settings
// file, or a message file that another program may have removed or replaced meanwhile.
#pragma once

#include <string>

namespace vellumir::component {

enum class FileFound {
    // Nothing by that name.
    Missing,
    // A FIFO, a socket, a device, a directory, or a link to one of these.
    NotRegular,
    // A regular file (or a link to one): its bytes were read.
    Regular,
};

struct RegularFile {
    FileFound found = FileFound::Missing;
    // The whole file, read to its end, when found is Regular; empty otherwise.
    std::string bytes;
};

// Reads the file at path when it is a regular file. It is opened without waiting, so that a FIFO
// in its place is answered at once instead of holding the caller until some writer comes. No
// such file and no regular file are answers, not failures: what they mean is the caller's. Any
// other failure throws StoreError "<action> <path>: <system text>".
RegularFile ReadRegularFile(const std::string& path, const std::string& action);

}  // namespace vellumir::component
