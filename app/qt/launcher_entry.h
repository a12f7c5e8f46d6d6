// The update's progress on the desktop's launcher entry for this program (the task manager of
// KDE Plasma, Dash to Dock, and others): the com.canonical.Unity.LauncherEntry signal on the
// session bus, naming the program by its desktop entry. Without a session bus nothing is sent.
#pragma once

#include "app/window_logic.h"

namespace tolvex::app {

// The desktop entry the packages install (packaging/linux/tolvex-update.desktop), by its id.
inline constexpr const char* kDesktopEntry = "tolvex-update";

// UI thread.
class LauncherEntry {
  public:
    // Sends what `progress` shows: the transfer's fraction, whether any progress shows, and
    // the error state as "urgent". (The erase and 0 % of the transfer look alike here: the
    // launcher entry has no progress without a measure.)
    void Show(const TaskbarProgress& progress);
    // The window closes: any progress shown goes with it.
    void Clear();

  private:
    // What the last signal said; a state that looks the same to the desktop is not sent again.
    double progress_ = 0.0;
    bool visible_ = false;
    bool urgent_ = false;
    bool sent_ = false;
};

}  // namespace tolvex::app
