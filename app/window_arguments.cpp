#include "app/window_arguments.h"

#include "link/serial_port.h"

namespace tolvex::app {

WindowArguments ParseWindowArguments(const QStringList& arguments) {
    WindowArguments parsed;
    if (!SerialPortLayerAvailable()) {
        parsed.fileName = arguments.value(1);
        return parsed;
    }
    const QString option = QStringLiteral("--port");
    const QString withValue = option + QLatin1Char('=');
    bool haveFile = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        QString port;
        if (argument == option) {
            port = arguments.value(++i);
        } else if (argument.startsWith(withValue)) {
            port = argument.mid(withValue.size());
        } else {
            if (!haveFile) {
                parsed.fileName = argument;
                haveFile = true;
            }
            continue;
        }
        if (!port.isEmpty()) {
            parsed.device = DeviceSelector{DeviceSelector::Kind::Port, 0, port.toStdString()};
        }
    }
    return parsed;
}

}  // namespace tolvex::app
