// logind's inhibitor locks, as both Linux front ends take them over the system bus: the
// command line through sd-bus, the Qt window through QtDBus. Each lock is a file descriptor
// that logind hands out; the lock lasts until every copy of it is closed. The front ends only
// make the calls; what is asked for, in which order, and what the outcome means is here.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>

#include "desktop/keep_awake.h"

namespace tolvex::desktop {

inline constexpr const char* kLogindService = "org.freedesktop.login1";
inline constexpr const char* kLogindPath = "/org/freedesktop/login1";
inline constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
inline constexpr const char* kLogindInhibit = "Inhibit";  // (s what, s who, s why, s mode) -> h

// Why, as logind lists it to the user ("systemd-inhibit --list").
inline constexpr const char* kInhibitWhy =
    "Updating Tolvex hardware: sleeping now would leave it half written";

// The locks an update takes, in this order. Sleep is blocked outright; a shutdown, which the
// user asked for, is only delayed (for as long as logind's InhibitDelayMaxSec allows).
struct InhibitorLock {
    const char* what;
    const char* mode;
};
inline constexpr std::array<InhibitorLock, 2> kInhibitorLocks{{
    {"sleep", "block"},
    {"shutdown", "delay"},
}};

// How long one call may take before the update goes on without its lock.
inline constexpr std::chrono::milliseconds kInhibitTimeout{5000};

// One Inhibit call: returns a descriptor of the caller's own (close-on-exec), or -1 with `why`
// set to what the bus or logind said.
using InhibitCall = std::function<int(const InhibitorLock& lock, std::string& why)>;

// Takes the locks of kInhibitorLocks in order through `inhibit`, once the caller has reached
// the system bus. Without the sleep lock nothing is held; a refused shutdown lock leaves the
// sleep lock held. The report says which.
AwakeRequest TakeInhibitorLocks(const InhibitCall& inhibit);

// The report when the system bus cannot be reached: `why` is the bus library's words.
AwakeRequest NoSystemBus(const std::string& why);

}  // namespace tolvex::desktop
