#include "app/accessibility.h"

namespace tolvex::app {

namespace {

struct Description {
    std::string_view component;
    std::u16string_view text;
};

constexpr Description kDescriptions[] = {
    {"SpeedButton1",
     u"Puts the selected update file into the Tolvex hardware; asks for the file when none is "
     u"selected"},
    {"SmtE", u"The selected update file"},
    {"Sending", u"What the hardware is doing"},
    {"ToTheEnd", u"The time the update still needs"},
};

}  // namespace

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

std::u16string_view AccessibleDescription(std::string_view component) {
    for (const Description& description : kDescriptions) {
        if (description.component == component) {
            return description.text;
        }
    }
    return {};
}

}  // namespace tolvex::app
