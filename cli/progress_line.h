// Texts for the terminal: the live progress line and the closing summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ProgressFigures {
    std::int32_t done = 0;   // entries stepped through in the import pass
    std::int32_t total = 0;  // entries counted by the analysis pass
    double seconds = 0;      // since the import pass began
};

// "4100 / 100000 entries   4%  3120 entries/s  0:31 left". The rate is of entries, which move
// with every file; the store counts a message only once its batch is committed, which can be
// thousands of messages later.
std::string FormatProgressLine(const ProgressFigures& figures);

// "0:07", "12:34", "1:02:03"
std::string FormatClock(double seconds);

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
