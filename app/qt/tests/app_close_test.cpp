// Closing the window during an update ends the program: the real event loop and exit path
// (RunApplication) with the window closed mid-update. Run as its own process per case:
//   app_close_test transfer  the update is streaming; the worker stops after its block
//   app_close_test signal    the same, ended by SIGTERM to the process instead (exit 143)
//   app_close_test stuck     the worker never comes back from the driver
// Exit code 0 is the pass for "stuck"; the others must also reach their closing line, so that
// a process ended early by the grace period does not pass. A hang is caught by the time-out.
// (The signal's path through the real program is app_stop_x11; this case runs in-process, on
// the offscreen platform, so that ThreadSanitizer watches it without Qt's X11 threads.)
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "link/device_access.h"
#include "recording_form.h"
#include "sim/simulator.h"

using namespace tolvex::app;
using tolvex::app::testing::RecordingForm;
namespace sim = tolvex::sim;

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "app_close_test: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "transfer" && mode != "signal" && mode != "stuck") {
        return Fail("usage: app_close_test transfer|signal|stuck");
    }
    const bool stuck = mode == "stuck";
    const bool bySignal = mode == "signal";
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath("fw.tvu");
    testing::WriteUpdateFile(file, 200000);
    constexpr std::size_t kPayload = 200000;  // bytes after the header

    tolvex::UpdateOptions options;
    if (stuck) {
        // A driver load that never returns, e.g. a hung device driver.
        options.access = tolvex::MakeDeviceAccess({[](tolvex::D2xxBinding&) {
            static std::mutex mutex;
            static std::condition_variable never;
            std::unique_lock lock(mutex);
            never.wait(lock, [] { return false; });
            return tolvex::D2xxBindResult::NotFound;
        }});
    } else {
        sim::Scenario scenario;
        std::string error;
        if (!sim::ParseScenario("timescale=1;erase_ms=100", scenario, error)) {
            return Fail(error.c_str());
        }
        sim::InstallSimulator(scenario, sim::Recording::On);
        options = testing::SimulatorOptions();
    }

    auto owned = std::make_unique<RecordingForm>(file, options);
    RecordingForm& form = *owned;
    // Click once the loop runs; close once the update is under way.
    QTimer::singleShot(0, &form, [&form] { form.SpeedButton1->click(); });
    // The stuck worker never gets past loading the driver; the streaming one is closed on, or
    // sent SIGTERM, once frames have reached the device.
    std::size_t framesAtClose = 0;
    QTimer poll;
    QObject::connect(
        &poll, &QTimer::timeout, &form, [&form, &poll, &framesAtClose, stuck, bySignal] {
            const std::size_t frames = stuck ? 0 : sim::Inspect().frames.size();
            if (stuck ? form.Logic().UpdateRunning() : frames >= 3) {
                poll.stop();
                framesAtClose = frames;
                if (bySignal) {
                    kill(getpid(), SIGTERM);  // to the process: any of its threads may take it
                } else {
                    form.close();
                }
            }
        });
    poll.start(10);

    const int code = RunApplication(form);
    // Only the streaming cases get here: their worker ended within the grace period.
    if (stuck) {
        return Fail("a worker stuck in the driver should have ended the process");
    }
    if (code != (bySignal ? 128 + SIGTERM : 0)) {
        return Fail(bySignal ? "SIGTERM did not end the program with 143"
                             : "the event loop did not end with 0");
    }
    if (form.Logic().UpdateRunning()) {
        return Fail("the worker is still running");
    }
    if (!form.boxes.empty()) {
        return Fail("a box was shown after the window closed");
    }
    const sim::Snapshot seen = sim::Inspect();
    if (framesAtClose == 0 || seen.flash.size() >= kPayload) {
        return Fail("the window was not closed in the middle of the transfer");
    }
    if (seen.handles.size() != 1 || seen.handles[0].closes != 1 || seen.releases != seen.binds) {
        return Fail("the device was not closed exactly once, or the driver not released");
    }
    owned.reset();  // the window goes first, as in the program
    std::printf("app_close_test: update stopped and released, window closed cleanly\n");
    return code;
}
