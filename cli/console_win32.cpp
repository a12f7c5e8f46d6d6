// windows.h first: shellapi.h depends on it.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "cli/console.h"
#include "cli/console_events_win32.h"
#include "cli/interrupt_notice.h"
#include "cli/stop_forwarding_win32.h"
#include "os/wide_win32.h"

namespace tolvex::cli {

namespace {

std::atomic<bool> interrupted{false};
std::atomic<int> requests{0};  // stop requests so far
std::atomic<int> cause{static_cast<int>(StopCause::Interrupt)};
std::atomic<int> stage{static_cast<int>(UpdateStage::BindDriver)};
std::atomic<bool> forDevices{false};  // the notice speaks for several devices' updates
// Which stop request reaches the workers: the first (several devices), the second (a
// station, whose first one only stops taking boards).
std::atomic<int> forwardedRequest{1};

// The workers run in process groups of their own, which the console's Ctrl-C does not reach:
// the request that is theirs is passed on to each as a Ctrl-Break, once, also to a worker
// started after it came.
class StopTargets {
  public:
    void Add(DWORD group) {
        std::lock_guard lock(mutex_);
        groups_.push_back(group);
        if (forwarded_) {
            GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group);
        }
    }
    void Remove(DWORD group) {
        std::lock_guard lock(mutex_);
        std::erase(groups_, group);
    }
    void Forward() {
        std::lock_guard lock(mutex_);
        if (forwarded_) {
            return;
        }
        forwarded_ = true;
        for (const DWORD group : groups_) {
            GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group);
        }
    }

  private:
    std::mutex mutex_;
    std::vector<DWORD> groups_;
    bool forwarded_ = false;
};
StopTargets stopTargets;
// Set once the update has returned; a console being closed waits for it. The event lives
// as long as the process; its owner closes it at exit.
class EndedEvent {
  public:
    ~EndedEvent() {
        if (HANDLE h = handle_.exchange(nullptr)) {
            CloseHandle(h);
        }
    }
    // Manual reset: every event thread that waits sees it once it is set.
    void Create() {
        if (handle_.load() == nullptr) {
            handle_.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        }
    }
    void Set() {
        if (HANDLE h = handle_.load()) {
            SetEvent(h);
        }
    }
    void Wait(DWORD ms) {
        if (HANDLE h = handle_.load()) {
            WaitForSingleObject(h, ms);
        }
    }

  private:
    std::atomic<HANDLE> handle_{nullptr};
};
EndedEvent updateEnded;

// The system ends the process once the handler returns from a close, log-off or shut-down
// event, or when its grace period (5 s for closing the console) runs out. The update stops
// at the erase's next keep-alive or after the current block, well within that; the margin
// leaves the system no reason to cut the handler short.
constexpr DWORD kCloseHoldMs = 4500;

void WriteError(std::string_view text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

// The first stop request of any kind keeps its cause and raises the flag; the request that
// reaches the updates (the first, or a station's second) is passed on to the workers and says
// what will happen. Returns false for every request after that one.
bool RequestStop(StopCause why) {
    const int request = requests.fetch_add(1) + 1;
    if (!interrupted.exchange(true)) {
        cause.store(static_cast<int>(why));
    }
    if (request != forwardedRequest.load()) {
        return request < forwardedRequest.load();
    }
    stopTargets.Forward();
    WriteError("\r\n");
    WriteError(forDevices.load() ? InterruptNoticeForDevices()
                                 : InterruptNotice(static_cast<UpdateStage>(stage.load())));
    WriteError("\r\n");
    return true;
}

}  // namespace

// Runs on a thread the system creates for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            // After the first request, FALSE hands the key to the default handler, which ends
            // the process at once.
            return RequestStop(StopCause::Interrupt) ? TRUE : FALSE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            static_cast<void>(
                RequestStop(event == CTRL_CLOSE_EVENT ? StopCause::HangUp : StopCause::Terminate));
            // Returning lets the system end the process: not before the device is closed and
            // the file released.
            updateEnded.Wait(kCloseHoldMs);
            return TRUE;
        default:
            return FALSE;
    }
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        for (int i = 1; i < argc; ++i) {
            args.emplace_back(argv[i]);
        }
        return args;
    }
    for (int i = 1; i < count; ++i) {
        args.push_back(Utf8Of(wide[i]));
    }
    LocalFree(wide);
    return args;
}

bool StdoutIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::size_t TerminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) {
        return 0;
    }
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

void InstallInterruptHandler() {
    updateEnded.Create();
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool InterruptRequested() {
    return interrupted.load();
}

int InterruptRequests() {
    return requests.load();
}

StopCause InterruptCause() {
    return static_cast<StopCause>(cause.load());
}

void SetInterruptStage(UpdateStage newStage) {
    stage.store(static_cast<int>(newStage));
}

void SetInterruptNoticeForDevices() {
    forDevices.store(true);
}

void SetInterruptPlanForStation() {
    forwardedRequest.store(2);
    forDevices.store(true);
}

void AddStopTarget(DWORD group) {
    stopTargets.Add(group);
}

void RemoveStopTarget(DWORD group) {
    stopTargets.Remove(group);
}

bool PrepareCursorControl() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode) == 0) {
        return false;
    }
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::string ProgramPath(const char* argv0) {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) {
        return argv0 != nullptr ? argv0 : "tolvex-flash.exe";
    }
    path.resize(length);
    return Utf8Of(path);
}

void UpdateEnded() {
    updateEnded.Set();
}

PlatformHints GetPlatformHints() {
    PlatformHints hints;
    hints.driverNotFound =
        "install FTDI's D2XX driver (it puts FTD2XX.DLL in the system folder), or place "
        "FTD2XX.DLL beside tolvex-flash.exe; the current folder is not searched";
    hints.noDevice =
        "no FTDI device was found: check the cable and that Device Manager lists the device "
        "under USB Serial Converter";
    hints.deviceNotOpened =
        "the FTDI device is there but did not open: another program (a terminal, another "
        "updater) may hold it open; close it and try again";
    return hints;
}

}  // namespace tolvex::cli
