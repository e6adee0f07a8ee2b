// Whether a path names something a run can import from, asked before the run begins so that a
// path that cannot be read is told at once rather than as a run that fails.
#pragma once

#include <optional>
#include <string>

// Why path is no source a run can read, as "Cannot import from <path>: <reason>"; none when it
// is one: a directory that can be listed, or a regular file that can be read.
std::optional<std::u16string> SourceRefusal(const std::u16string& path);
