#include "cli/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// An estimate from the first fraction of a second swings wildly; show none until then.
constexpr double kSecondsBeforeEstimates = 0.5;

std::string Printf(const char* format, auto... values)
{
    char buffer[160];
    const int length = std::snprintf(buffer, sizeof buffer, format, values...);
    return std::string(buffer,
                       length < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buffer - 1));
}

std::string RateText(const ProgressFigures& figures)
{
    if (figures.seconds < kSecondsBeforeEstimates) {
        return "- entries/s";
    }
    return Printf("%.0f entries/s", figures.done / figures.seconds);
}

std::string TimeLeftText(const ProgressFigures& figures)
{
    if (figures.done <= 0 || figures.seconds < kSecondsBeforeEstimates) {
        return "-:-- left";
    }
    const double remaining = std::max(0, figures.total - figures.done);
    return FormatClock(remaining * figures.seconds / figures.done) + " left";
}

}  // namespace

std::string FormatClock(double seconds)
{
    const long long whole = std::llround(std::max(0.0, seconds));
    const long long hours = whole / 3600;
    const long long minutes = whole / 60 % 60;
    const long long rest = whole % 60;
    if (hours > 0) {
        return Printf("%lld:%02lld:%02lld", hours, minutes, rest);
    }
    return Printf("%lld:%02lld", minutes, rest);
}

std::string FormatProgressLine(const ProgressFigures& figures)
{
    const int percent =
        figures.total > 0
            ? static_cast<int>(std::min<std::int64_t>(100, std::int64_t{figures.done} * 100 / figures.total))
            : 0;
    return Printf("%d / %d entries %3d%%  ", figures.done, figures.total, percent) + RateText(figures) + "  " +
           TimeLeftText(figures);
}
