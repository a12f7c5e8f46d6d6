// The one-line progress display tolvex-flash redraws in place on a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "update/progress.h"

namespace tolvex::cli {

// What the line shows; mirrors the window's two labels plus the transfer's block counts.
struct ProgressLineState {
    std::string status;  // "Erasing...", "Transmitting...", "Verifying..."
    bool statusVisible = false;
    std::string estimate;  // the estimate text, as the window would show it
    bool estimateVisible = false;
    std::uint32_t blocksDone = 0;
    std::uint32_t totalBlocks = 0;  // 0 until the transfer reports it
};

// Columns assumed when the terminal does not say its width.
inline constexpr std::size_t kAssumedTerminalWidth = 80;
inline constexpr std::size_t kProgressBarWidth = 24;
inline constexpr std::size_t kMinProgressBarWidth = 10;

// Whole percent of the transfer, 0-100: the window's taskbar progress counts it the same way.
using tolvex::ProgressPercent;

// "Transmitting...  [#########...............]  37%  120/321 blocks  1 minute to ..."
// At most width - 1 characters, so that the terminal never wraps it and a carriage return
// always goes back to its start: on a narrow terminal the bar shrinks, then the block counts
// go, and only then is the line cut. A width of 0 means unknown (80 is assumed).
std::string FormatProgressLine(const ProgressLineState& state, std::size_t width);

// A duration given in milliseconds as the command line shows it: "12.3 s" (tenths cut, not
// rounded). Not the estimate's wording, which update/progress.h's SecondsText writes.
std::string ElapsedText(std::uint32_t ms);

}  // namespace tolvex::cli
