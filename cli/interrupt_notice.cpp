#include "cli/interrupt_notice.h"

namespace tolvex::cli {

std::string_view InterruptNotice(UpdateStage stage) noexcept {
    switch (stage) {
        case UpdateStage::BindDriver:
        case UpdateStage::CheckFile:
        case UpdateStage::Connect:
        case UpdateStage::Identify:
            return "tolvex-flash: stopping before the erase; the hardware stays unchanged. "
                   "Press Ctrl-C again to quit at once.";
        case UpdateStage::Erase:
            return "tolvex-flash: stopping at the erase's next keep-alive; the hardware may be "
                   "left partly erased. Press Ctrl-C again to quit at once.";
        case UpdateStage::Transmit:
            return "tolvex-flash: stopping after the current block; the hardware is left erased "
                   "and partly written. Press Ctrl-C again to quit at once.";
        case UpdateStage::Verify:
        case UpdateStage::Close:
            break;
    }
    return "tolvex-flash: the transfer is complete and the hardware is verifying it; the "
           "update finishes and reports its result. Press Ctrl-C again to quit at once.";
}

std::string_view InterruptNoticeForDevices() noexcept {
    return "tolvex-flash: stopping every device's update; each says what its stop leaves, and "
           "the table follows. Press Ctrl-C again to quit at once.";
}

std::string StationStopNotice(std::size_t updating) {
    if (updating == 0) {
        return "tolvex-flash: no new board is taken, and none is being updated.";
    }
    return "tolvex-flash: no new board is taken; " +
           (updating == 1 ? std::string("1 board being updated finishes")
                          : std::to_string(updating) + " boards being updated finish") +
           " first (Ctrl-C again stops " + (updating == 1 ? "it" : "them") + ").";
}

}  // namespace tolvex::cli
