#include "app/win32/dropped_files.h"

namespace tolvex::app::win32 {

std::vector<std::u16string> TakeDroppedFiles(HDROP drop) {
    std::vector<std::u16string> paths;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
        paths.emplace_back(path.begin(), path.end());
    }
    DragFinish(drop);
    return paths;
}

}  // namespace tolvex::app::win32
