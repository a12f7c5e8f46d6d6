// tolvex-update: the window that puts a .tvu update file into Tolvex hardware (Qt view).
#include <QApplication>
#include <QString>

#include <string>
#include <vector>

#include "app/form_texts.h"
#include "app/qt/keep_awake_qt.h"
#include "app/qt/launcher_entry.h"
#include "app/qt/sdi_app_form.h"
#include "app/window_arguments.h"
#include "link/serial_port.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The first argument is the update file; where there are serial ports, --port PATH may
    // name the one to update through. Qt's own list, because on Windows it comes from the wide
    // command line: argv there is in the ANSI code page, which cannot hold every file name.
    // (Options meant for Qt itself, such as -platform, are not taken as the file.)
    std::vector<std::u16string> given;
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        given.push_back(argument.toStdU16String());
    }
    const tolvex::app::WindowArguments arguments =
        tolvex::app::ParseWindowArguments(given, tolvex::SerialPortLayerAvailable());
    tolvex::UpdateOptions options;
    options.device = arguments.device;
    // The application's title names the program to the desktop (its window class). It is not
    // the display name: Qt would append that to every window and box title.
    QCoreApplication::setApplicationName(
        QString::fromStdU16String(std::u16string(tolvex::app::kApplicationTitle)));
    QApplication::setWindowIcon(tolvex::app::ApplicationIcon());
    // The desktop entry the window belongs to (Wayland's app id; the launcher's progress).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(tolvex::app::kDesktopEntry));

    tolvex::app::TSDIAppForm SDIAppForm(QString::fromStdU16String(arguments.fileName), options);
    SDIAppForm.Logic().KeepAwakeWith(tolvex::app::KeepAwakeThroughLogind);
    SDIAppForm.UseLauncherEntry();
    return tolvex::app::RunApplication(SDIAppForm);
}
