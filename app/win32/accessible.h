// What the form's controls answer a screen reader through Active Accessibility (MSAA). The
// system's own answer for a window calls every control a "client" named by its window text;
// ours names the button by its caption without the accelerator mark, with its role, shortcut,
// description and default action, and the labels as static texts read as they are ('&'
// included). Everything else (place, parent, navigation, visibility) stays the system's.
#pragma once

#include <windows.h>

#include "app/form_design.h"

namespace tolvex::app::win32 {

// Has `control`, the window of the component `design`, answer screen readers as above (it
// handles WM_GETOBJECT from now on). `design` must outlive the window; the table's rows do.
void AnswerScreenReaders(HWND control, const Component& design);

// Tells screen readers that `control`'s name (its text) has changed, after the change.
void AnnounceNameChange(HWND control);

// COM for the calling thread (single-threaded apartment) as long as it lives, so that the
// answers can be handed to another process.
class ComApartment {
  public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    bool initialised_ = false;
};

}  // namespace tolvex::app::win32
