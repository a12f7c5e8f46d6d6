// The notice a stop request prints the moment it arrives, before the update has reached a
// point where it can stop: it says what will happen at the stage the update is in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "update/front_end.h"

namespace tolvex::cli {

// One fixed text per stage, without line ends. Picks a literal and nothing else, so the
// POSIX signal handler may call it.
std::string_view InterruptNotice(UpdateStage stage) noexcept;
// The same for several devices' updates: each worker says what its own stop leaves.
std::string_view InterruptNoticeForDevices() noexcept;
// A station's first stop, said by the station itself (not in a signal handler): no board is
// taken any more, and `updating` boards are let finish.
std::string StationStopNotice(std::size_t updating);

}  // namespace tolvex::cli
