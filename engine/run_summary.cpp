/*
 * Builds the single summary line from RunFigures: the directory count, then either the stored
 * count or "messages not counted", optional already-there and expunged parts, and a fixed tail of
 * directories with errors and elapsed seconds.
 */
#include "engine/run_summary.h"

#include <cstdio>

std::string FormatSummary(const RunFigures& figures)
{
    std::string messages =
        figures.messages ? std::to_string(*figures.messages) + " messages stored" : std::string("messages not counted");
    if (figures.alreadyThere) {
        messages += ", " + std::to_string(*figures.alreadyThere) + " already there";
    }
    if (figures.expunged > 0) {
        messages += ", " + std::to_string(figures.expunged) + " expunged passed over";
    }
    char tail[96];
    std::snprintf(tail, sizeof tail, "%d directories with errors, %.2f s elapsed", figures.directoriesWithErrors,
                  figures.seconds);
    return std::to_string(figures.directories) + " directories, " + messages + ", " + tail;
}
