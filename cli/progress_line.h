// Texts for the terminal: the live progress line, and the closing summary (engine/run_summary.h).
#pragma once

#include <cstdint>
#include <string>

#include "engine/run_summary.h"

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
