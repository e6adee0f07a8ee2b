#include "component/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "component/store_error.h"
#include "component/unique_fd.h"

namespace vellumir::component {

namespace {

// Reads to the end of the file rather than to the size fstat gave, which a writer may change
// meanwhile; that size only decides the first buffer, one byte larger so that a file that kept
// its size ends with a single further read.
std::string ReadToEnd(int fd, off_t size, const std::string& path, const std::string& action)
{
    std::string bytes(std::max<std::size_t>(static_cast<std::size_t>(size) + 1, 4096), '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            bytes.resize(bytes.size() * 2);
        }
        const ssize_t count = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (count == 0) {
            bytes.resize(done);
            return bytes;
        }
        if (count < 0 && errno != EINTR) {
            ThrowSystemError(action, path, errno);
        }
        if (count > 0) {
            done += static_cast<std::size_t>(count);
        }
    }
}

}  // namespace

RegularFile ReadRegularFile(const std::string& path, const std::string& action)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        if (errno == ENOENT) {
            return {FileFound::Missing, {}};
        }
        ThrowSystemError(action, path, errno);
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        ThrowSystemError(action, path, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return {FileFound::NotRegular, {}};
    }
    return {FileFound::Regular, ReadToEnd(fd.Get(), status.st_size, path, action)};
}

}  // namespace vellumir::component
