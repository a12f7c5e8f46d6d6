// What a screen reader reads for the window's components beyond their own texts: the button's
// name without its accelerator mark, and the descriptions both views give the components a
// person needs. The one home of these texts.
#pragma once

#include <string>
#include <string_view>

namespace tolvex::app {

// A caption as a screen reader names its control: without the '&' that marks the accelerator
// ("&&" stands for a literal '&').
std::u16string WithoutAccelerator(std::u16string_view caption);

// SpeedButton1.
inline constexpr std::u16string_view kButtonDescription =
    u"Puts the selected update file into the Tolvex hardware; asks for the file when none is "
    u"selected";
// SmtE, the chosen file's name.
inline constexpr std::u16string_view kFileDescription = u"The selected update file";
// Sending and ToTheEnd, while an update runs.
inline constexpr std::u16string_view kStatusDescription = u"What the hardware is doing";
inline constexpr std::u16string_view kEstimateDescription = u"The time the update still needs";

}  // namespace tolvex::app
