// tolvex-update: the window that puts a .tvu update file into Tolvex hardware (Win32 view).
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "app/win32/sdi_app_form.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int showCommand) {
    // The first argument is the update file, from the wide command line: the narrow one is in
    // the ANSI code page, which cannot hold every file name.
    std::u16string fileName;
    int count = 0;
    if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
        if (count > 1) {
            const std::wstring first = arguments[1];
            fileName.assign(first.begin(), first.end());
        }
        LocalFree(arguments);
    }

    tolvex::app::win32::TApplication Application(instance);
    tolvex::app::win32::TSDIAppForm SDIAppForm(Application, fileName);
    SDIAppForm.Show(showCommand);
    const int code = Application.Run();
    return tolvex::app::EndAfterEventLoop(SDIAppForm.Logic(), code);
}
