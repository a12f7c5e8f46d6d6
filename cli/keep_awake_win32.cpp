#include "desktop/keep_awake_win32.h"
#include "cli/keep_awake.h"

namespace tolvex::cli {

desktop::AwakeRequest KeepSystemAwake() {
    return desktop::KeepThreadAwake();
}

}  // namespace tolvex::cli
