#include "app/win32/dpi.h"

namespace tolvex::app::win32 {
namespace {

// An entry point of user32 that may be missing, as a typed function pointer (or null).
template <typename Function>
Function User32(const char* name) {
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) {
        return nullptr;
    }
    // The loader hands out untyped addresses; the name fixes the type.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

UINT SystemDpi() {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

UINT DpiOf(HWND window) {
    static const auto getDpiForWindow = User32<decltype(&GetDpiForWindow)>("GetDpiForWindow");
    const UINT dpi = getDpiForWindow != nullptr ? getDpiForWindow(window) : 0;
    return dpi != 0 ? dpi : SystemDpi();
}

RECT WindowRectFor(const RECT& client, DWORD style, DWORD exStyle, UINT dpi) {
    static const auto adjustForDpi =
        User32<decltype(&AdjustWindowRectExForDpi)>("AdjustWindowRectExForDpi");
    RECT rect = client;
    if (adjustForDpi == nullptr || adjustForDpi(&rect, style, FALSE, exStyle, dpi) == 0) {
        rect = client;
        AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    }
    return rect;
}

int SystemMetric(int index, UINT dpi) {
    static const auto metricForDpi =
        User32<decltype(&GetSystemMetricsForDpi)>("GetSystemMetricsForDpi");
    return metricForDpi != nullptr ? metricForDpi(index, dpi) : GetSystemMetrics(index);
}

void EnableNonClientScaling(HWND window) {
    static const auto enable =
        User32<decltype(&EnableNonClientDpiScaling)>("EnableNonClientDpiScaling");
    if (enable != nullptr) {
        enable(window);
    }
}

}  // namespace tolvex::app::win32
