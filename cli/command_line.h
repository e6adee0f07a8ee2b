// The command line of vellumir-import: what to import and how, or what to print instead.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/source_kind.h"

struct ImportOptions {
    std::string directory;          // as given: not normalised, like the window's path edit
    std::string sentName = "Sent";  // may be empty: then no directory goes to Sent Items
    std::optional<std::string> storeDirectory;
    SourceKind source = SourceKind::Detect;  // --source: what DIRECTORY is, else decided from what is on disk
};

struct Command {
    enum class Kind { Import, Help, Version, Invalid };
    Kind kind = Kind::Invalid;
    ImportOptions options;
    std::string error;  // Invalid only: what was wrong, for the line before the usage
};

// Reads the arguments after the program name, left to right; the first problem or the first
// --help / --version decides.
Command ParseCommandLine(const std::vector<std::string>& arguments);

std::string UsageText();
std::string HelpText();
std::string VersionText();

inline constexpr int kExitUsage = 64;  // sysexits' EX_USAGE, what scripts expect for bad arguments
