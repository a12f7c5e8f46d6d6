#include "app/accessibility.h"

namespace tolvex::app {

std::u16string WithoutAccelerator(std::u16string_view caption) {
    std::u16string name;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size()) {
            ++i;  // the marked character, or the second '&' of "&&"
        }
        name += caption[i];
    }
    return name;
}

}  // namespace tolvex::app
