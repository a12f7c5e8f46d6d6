// Keeping the computer awake while an update runs. A computer that goes to sleep in the middle
// of a transfer leaves the hardware erased and half written, so each front end holds the system
// awake from the moment an update is about to reach the hardware until the update returns.
//
// How it is held is the system's, one file per OS and front end, chosen by CMake: Windows'
// SetThreadExecutionState for both front ends (keep_awake_win32.h, here); on Linux logind's
// inhibitor locks over the system bus (logind_inhibit.h), taken through sd-bus by the command
// line (cli/keep_awake_logind.cpp) and through QtDBus by the Qt window (app/qt/).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "update/front_end.h"

namespace tolvex::desktop {

// Keeps the system awake while it lives; destroying it lets the system sleep again. A hold may
// belong to the thread that took it (Windows): it is released on that thread.
class AwakeHold {
  public:
    virtual ~AwakeHold() = default;
};

// What a request to stay awake came to: the hold, or none (the update then goes on without
// one), and a line for the diagnostics saying what keeps the system awake or why nothing does.
struct AwakeRequest {
    std::unique_ptr<AwakeHold> hold;
    std::string report;
};

// Asks the system to stay awake. May block for a few seconds (a bus that does not answer).
using KeepAwake = std::function<AwakeRequest()>;

// "the computer may go to sleep during the update: " + why
std::string NotKeptAwakeText(std::string_view why);

// A hold asked for at most once until it is let go: what both holds below share.
class AwakeOnce {
  public:
    explicit AwakeOnce(KeepAwake keepAwake) : keepAwake_(std::move(keepAwake)) {}
    void ReportTo(std::function<void(std::string_view)> report) { report_ = std::move(report); }
    // Asks the system, unless it was asked since the last Release (whatever it answered) or
    // there is no way to ask; the report goes where ReportTo said.
    void Ask();
    // Lets go of the hold; the next Ask asks again.
    void Release();
    bool Held() const { return hold_ != nullptr; }

  private:
    KeepAwake keepAwake_;
    std::function<void(std::string_view)> report_;
    std::unique_ptr<AwakeHold> hold_;
    bool asked_ = false;
};

// The hold of one update, on the update's own thread. Told each stage as it begins, it asks
// for a hold when the update begins to connect, after the file has passed its checks (a file
// that is refused keeps nothing awake), and lets go on Release() or when it is destroyed.
class AwakeDuringUpdate {
  public:
    // `keepAwake` empty: nothing is asked for.
    explicit AwakeDuringUpdate(KeepAwake keepAwake);
    AwakeDuringUpdate(const AwakeDuringUpdate&) = delete;
    AwakeDuringUpdate& operator=(const AwakeDuringUpdate&) = delete;

    // Where the request's report goes (the command line's -v); empty: nowhere.
    void ReportTo(std::function<void(std::string_view)> report);
    void OnStage(UpdateStage stage);
    // A stage hook that tells `next` (if any), then this. It refers to this object, which
    // must outlive it.
    std::function<void(UpdateStage)> WatchStages(std::function<void(UpdateStage)> next);
    // The update has returned: the system may sleep again.
    void Release() { once_.Release(); }
    bool Held() const { return once_.Held(); }

  private:
    AwakeOnce once_;
};

// The hold of a process whose worker processes update devices (several devices at once, a
// production station): taken when the first worker starts and let go when none runs, so that
// one set of locks covers every update in flight, no worker has to reach the system bus, and a
// station waiting for boards lets the computer sleep. Used on the thread that runs the workers
// (on Windows a hold belongs to its thread).
class AwakeWhileWorking {
  public:
    // `keepAwake` empty: nothing is asked for. `report` (may be empty) hears each request's
    // line for the diagnostics.
    AwakeWhileWorking(KeepAwake keepAwake, std::function<void(std::string_view)> report);
    AwakeWhileWorking(const AwakeWhileWorking&) = delete;
    AwakeWhileWorking& operator=(const AwakeWhileWorking&) = delete;

    // How many workers run now. From none to some the system is asked once (a request that
    // came to nothing is not repeated until the workers have all ended); at none it may sleep.
    void Working(std::size_t running);
    bool Held() const { return once_.Held(); }

  private:
    AwakeOnce once_;
};

}  // namespace tolvex::desktop
