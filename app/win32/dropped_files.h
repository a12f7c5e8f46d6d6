// Files dropped on a window that accepts them (DragAcceptFiles): what WM_DROPFILES carries.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

namespace tolvex::app::win32 {

// The paths of the files and folders in `drop`, in their order; releases the drop (DragFinish).
std::vector<std::u16string> TakeDroppedFiles(HDROP drop);

}  // namespace tolvex::app::win32
