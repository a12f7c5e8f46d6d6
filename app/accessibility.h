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

// The description a screen reader reads for a component of the form, by its name; empty for a
// component without one.
std::u16string_view AccessibleDescription(std::string_view component);

}  // namespace tolvex::app
