/*
 * Wraps RunInChildProcess so the check step first gives up root. A failed drop becomes the reason
 * to skip; otherwise check decides.
 */
#include "tests/support/unprivileged.h"

#include <grp.h>
#include <unistd.h>

namespace {

constexpr uid_t NobodyId = 65534;

std::string DropPrivileges()
{
    if (geteuid() != 0) {
        return {};
    }
    // The groups change before the user id, because after setresuid the process could no longer
    // change its groups.
    if (setgroups(0, nullptr) != 0 || setresgid(NobodyId, NobodyId, NobodyId) != 0 ||
        setresuid(NobodyId, NobodyId, NobodyId) != 0) {
        return "cannot change to an unprivileged user here";
    }
    return {};
}

}  // namespace

UnprivilegedResult RunAsUnprivileged(const std::function<std::string()>& check,
                                     const std::function<std::string()>& body)
{
    return RunInChildProcess(
        [&check] {
            const std::string reason = DropPrivileges();
            return reason.empty() ? check() : reason;
        },
        body);
}
