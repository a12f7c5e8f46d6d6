// Windows only: where a child window lies in its parent, for tests of the window.
#pragma once

#include <windows.h>

#include <string>

namespace tolvex::testing {

// A child's rectangle in its parent's client coordinates.
inline RECT RectIn(HWND parent, HWND child) {
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// "left,top widthxheight", for failure messages.
inline std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

}  // namespace tolvex::testing
