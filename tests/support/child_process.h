// Runs part of a test in a forked child process, so that what the child does to itself (another
// user, a lowered limit, a system-call filter) ends with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct ChildResult {
    bool ran = false;  // false: the child could not be prepared; skipReason says why
    std::string skipReason;
    std::string output;  // what the body gave back
};

// Forks; the child runs prepare, then body, whose text comes back as output. prepare gives a
// reason to skip (the body is then not run), or an empty string. An exception from body comes
// back as "exception: " and its text.
ChildResult RunInChildProcess(const std::function<std::string()>& prepare, const std::function<std::string()>& body);

// Restrictions a child can take on in prepare; each gives a reason to skip, or an empty string.

// Lets the process map at most headroom bytes more than it has mapped now, so that a larger
// allocation fails.
std::string LimitAddressSpace(std::uint64_t headroom);

// Makes every later call of the system call number whose argument (counting from 0) has the
// given low 32 bits fail with error, through a seccomp filter.
std::string FailSystemCall(long number, unsigned argument, std::uint32_t value, int error);
