// tolvex-update: the window that puts a .tvu update file into Tolvex hardware (Win32 view).
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/win32/sdi_app_form.h"
#include "app/window_arguments.h"
#include "desktop/keep_awake_win32.h"
#include "link/serial_port.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int showCommand) {
    // The first argument is the update file, from the wide command line: the narrow one is in
    // the ANSI code page, which cannot hold every file name.
    std::vector<std::u16string> given;
    int count = 0;
    if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) {
            const std::wstring argument = arguments[i];
            given.emplace_back(argument.begin(), argument.end());
        }
        LocalFree(arguments);
    }
    const tolvex::app::WindowArguments arguments =
        tolvex::app::ParseWindowArguments(given, tolvex::SerialPortLayerAvailable());
    tolvex::UpdateOptions options;
    options.device = arguments.device;

    tolvex::app::win32::TApplication Application(instance);
    tolvex::app::win32::TSDIAppForm SDIAppForm(Application, arguments.fileName, options);
    // The update's worker asks for itself: the request belongs to the thread that makes it.
    SDIAppForm.Logic().KeepAwakeWith([] { return tolvex::desktop::KeepThreadAwake(); });
    SDIAppForm.Show(showCommand);
    const int code = Application.Run();
    return tolvex::app::EndAfterEventLoop(SDIAppForm.Logic(), code);
}
