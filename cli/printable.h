// Text that came from a device or a file, as the command line shows it.
#pragma once

#include <string>
#include <string_view>

namespace tolvex::cli {

// `text` with every byte outside printable ASCII shown as \xNN, so that a hardware identifier
// or a model code can neither garble the terminal nor hide what it holds.
std::string Printable(std::string_view text);

}  // namespace tolvex::cli
