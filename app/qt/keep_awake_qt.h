// The Qt window's way of keeping the computer awake during an update: logind's inhibitor locks
// over the system bus through QtDBus (the bus the environment names, DBUS_SYSTEM_BUS_ADDRESS,
// else the system's). Where there is no system bus or no logind, the update goes on without.
#pragma once

#include "desktop/keep_awake.h"

namespace tolvex::app {

// Called on the update's worker thread when the update begins to connect.
desktop::AwakeRequest KeepAwakeThroughLogind();

}  // namespace tolvex::app
