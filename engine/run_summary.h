// The figures of a run and the one line that sums them up at its end, the same for every front end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct RunFigures {
    std::int32_t directories = 0;
    std::int32_t directoriesWithErrors = 0;
    std::optional<std::int64_t> messages;  // in the store; unknown when the store tells no new messages
    // Accepted but not stored, since their folders held them; unknown when the store does not tell.
    std::optional<std::int64_t> alreadyThere;
    std::int64_t expunged = 0;  // passed over as deleted in Thunderbird; told only when there were any
    double seconds = 0;
};

// One line: directories, messages stored and already there, directories with errors, elapsed
// time: "3 directories, 120 messages stored, 7 already there, 0 directories with errors, 1.52 s
// elapsed".
std::string FormatSummary(const RunFigures& figures);
