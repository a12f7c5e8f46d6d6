// Windows: the computer stays awake while a thread asks for it with SetThreadExecutionState
// (ES_CONTINUOUS | ES_SYSTEM_REQUIRED), until the same thread clears it (ES_CONTINUOUS alone)
// or ends. Both front ends hold it on the thread that runs the update.
#pragma once

#include <windows.h>

#include <functional>

#include "desktop/keep_awake.h"

namespace tolvex::desktop {

// SetThreadExecutionState's shape; tests record the calls in its place.
using SetExecutionState = std::function<EXECUTION_STATE(EXECUTION_STATE)>;

// Asks, on the calling thread, that the system stay awake. The hold clears the request when
// it is destroyed, which must happen on the same thread. `set` empty: the system's own call.
AwakeRequest KeepThreadAwake(SetExecutionState set = {});

}  // namespace tolvex::desktop
