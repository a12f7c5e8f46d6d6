#include "cli/keep_awake.h"

namespace tolvex::cli {

desktop::AwakeRequest KeepSystemAwake() {
    return {nullptr, desktop::NotKeptAwakeText("this system offers no way to prevent it")};
}

}  // namespace tolvex::cli
