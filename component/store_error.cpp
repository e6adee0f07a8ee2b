#include "component/store_error.h"

#include <system_error>

#include "platform/errhandlingapi.h"

namespace vellumir::component {

HRESULT ResultFromErrno(int error) { return HRESULT_FROM_WIN32(ErrorCodeFromErrno(error)); }

std::string ErrnoText(int error) { return std::generic_category().message(error); }

void ThrowSystemError(const std::string& action, const std::string& path, int error)
{
    throw StoreError(ResultFromErrno(error), action + " " + path + ": " + ErrnoText(error));
}

}  // namespace vellumir::component
