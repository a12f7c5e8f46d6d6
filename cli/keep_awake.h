// tolvex-flash's way of keeping the computer awake during an update, one file per OS chosen
// by CMake: logind's inhibitor locks through sd-bus (keep_awake_logind.cpp, Linux), the
// thread's execution state (keep_awake_win32.cpp, Windows), nothing elsewhere
// (keep_awake_none.cpp). main() hands it to the run as CliSystem::keepAwake.
#pragma once

#include "desktop/keep_awake.h"

namespace tolvex::cli {

// Called on the thread that runs the update, when it begins to connect.
desktop::AwakeRequest KeepSystemAwake();

}  // namespace tolvex::cli
