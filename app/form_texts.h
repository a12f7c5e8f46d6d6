// The window's fixed texts, the one place both views and their tests take them from. The
// success text is the core's (UpdateMessage(UpdateResult::Ok)); the error texts are the core's
// too. UTF-16, the form both toolkits draw.
#pragma once

#include <string_view>

namespace tolvex::app {

// The application's title: the taskbar's text for the program.
inline constexpr std::u16string_view kApplicationTitle = u"Tolvex - USB Update";
// The main window's caption.
inline constexpr std::u16string_view kWindowCaption = u"Tolvex USB Ver. 1.00C";
// The message-box captions, shown as they are: no step rewrites them.
inline constexpr std::u16string_view ErrorTitle = u"!!! ERROR !!!";
inline constexpr std::u16string_view OkTitle = u"--- OK ---";
// OpenDialog's title, and the filter FileSave1Execute gives it ("Description|patterns").
inline constexpr std::u16string_view kDialogTitle =
    u"Select the file to update the Tolvex hardware";
inline constexpr std::u16string_view kDialogFilter = u"Tolvex files (*.tvu)|*.tvu";

// The face of every font on the form; the views fall back to a look-alike where it is missing.
inline constexpr std::u16string_view kFontFace = u"Verdana";

}  // namespace tolvex::app
