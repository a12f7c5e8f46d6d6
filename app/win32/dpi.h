// DPI of a window and DPI-aware metrics. The calls that give them per monitor came with
// Windows 10; they are looked up at run time so the program still starts on older systems,
// where the system DPI stands in.
#pragma once

#include <windows.h>

namespace tolvex::app::win32 {

// The DPI the window is drawn at.
UINT DpiOf(HWND window);
// The window rectangle around `client` for a window of these styles at `dpi`.
RECT WindowRectFor(const RECT& client, DWORD style, DWORD exStyle, UINT dpi);
// GetSystemMetrics at `dpi`.
int SystemMetric(int index, UINT dpi);
// For a window created per-monitor aware (version 1): also scale its caption and frame.
// Version 2 does so by itself, so this is a no-op there.
void EnableNonClientScaling(HWND window);

// `value` designed at 96 DPI, at `dpi`.
inline int Scaled(int value, UINT dpi) {
    return MulDiv(value, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

}  // namespace tolvex::app::win32
