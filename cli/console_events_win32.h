// Windows only: the console event handler that InstallInterruptHandler registers. Declared here
// so that a test can deliver the events Wine cannot generate (Ctrl-Break to a process group,
// the console being closed); nothing else calls it.
#pragma once

#include <windows.h>

namespace tolvex::cli {

BOOL WINAPI OnConsoleControl(DWORD event);

}  // namespace tolvex::cli
