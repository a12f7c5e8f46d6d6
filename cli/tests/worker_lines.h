// What a worker of several devices' updates (or of a station) writes, for the tests of the
// parent's side.
#pragma once

#include <string>
#include <vector>

#include "cli/run_events.h"

namespace tolvex::cli::testing {

// A worker's run as the lines it writes: erase, then the transfer and its result, or the
// erase's failure.
inline std::vector<std::string> WorkerLines(const DeviceInfo& device, UpdateResult result, int code,
                                            const std::string& failure = "") {
    std::vector<std::string> lines;
    RunEvent event;
    event.device = device;
    const auto add = [&](RunEventKind kind, UpdateStage stage, std::string text = "") {
        event.kind = kind;
        event.stage = stage;
        event.text = std::move(text);
        lines.push_back(FormatRunEvent(event));
    };
    add(RunEventKind::Stage, UpdateStage::Erase);
    add(RunEventKind::Status, UpdateStage::Erase, "Erasing...");
    if (!failure.empty()) {
        add(RunEventKind::Error, UpdateStage::Erase, failure);
    } else {
        add(RunEventKind::Status, UpdateStage::Transmit, "Transmitting...");
        event.blocks = 10;
        event.totalBlocks = 10;
        add(RunEventKind::Progress, UpdateStage::Transmit);
    }
    event.result = result;
    event.code = code;
    add(RunEventKind::Result, UpdateStage::Verify,
        failure.empty() ? std::string(UpdateMessage(result)) : failure);
    return lines;
}

}  // namespace tolvex::cli::testing
