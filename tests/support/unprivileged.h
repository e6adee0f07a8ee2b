// Runs part of a test as an unprivileged user, in a child process, so that file permissions
// hold even when the suite runs as root.
#pragma once

#include <functional>
#include <string>

#include "tests/support/child_process.h"

using UnprivilegedResult = ChildResult;

// Forks; the child drops to uid/gid 65534 (when it is root) and runs body, whose text comes back
// as output. An exception from body comes back as "exception: " and its text. check, run in
// the child after dropping privileges, gives a reason to skip when the drop did not take
// effect (for instance a file that is still readable), or an empty string.
UnprivilegedResult RunAsUnprivileged(const std::function<std::string()>& check,
                                     const std::function<std::string()>& body);
