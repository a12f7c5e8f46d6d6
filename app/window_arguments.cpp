#include "app/window_arguments.h"

#include "app/text_tools.h"

namespace tolvex::app {

WindowArguments ParseWindowArguments(const std::vector<std::u16string>& arguments,
                                     bool serialPorts) {
    WindowArguments parsed;
    if (!serialPorts) {
        if (!arguments.empty()) {
            parsed.fileName = arguments.front();
        }
        return parsed;
    }
    const std::u16string option = u"--port";
    const std::u16string withValue = option + u"=";
    bool haveFile = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::u16string& argument = arguments[i];
        std::u16string port;
        if (argument == option) {
            if (i + 1 < arguments.size()) {
                port = arguments[++i];
            }
        } else if (argument.rfind(withValue, 0) == 0) {
            port = argument.substr(withValue.size());
        } else {
            if (!haveFile) {
                parsed.fileName = argument;
                haveFile = true;
            }
            continue;
        }
        // An empty path names no port: the first device stays the one updated.
        std::string ignored;
        ParsePortSelector(Utf8(port), parsed.device, ignored);
    }
    return parsed;
}

}  // namespace tolvex::app
