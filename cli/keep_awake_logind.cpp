// logind's inhibitor locks through libsystemd's sd-bus. The bus is the one the environment
// names (DBUS_SYSTEM_BUS_ADDRESS), else the system's standard socket.
#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cli/exit_codes.h"
#include "cli/keep_awake.h"
#include "desktop/logind_inhibit.h"

namespace tolvex::cli {
namespace {

struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// An sd_bus_error that frees what it holds.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }
};

std::string ErrnoText(int negative) {
    return std::strerror(-negative);
}

int Inhibit(sd_bus* bus, const desktop::InhibitorLock& lock, std::string& why) {
    sd_bus_message* made = nullptr;
    int status =
        sd_bus_message_new_method_call(bus, &made, desktop::kLogindService, desktop::kLogindPath,
                                       desktop::kLogindManager, desktop::kLogindInhibit);
    const Message call(made);
    if (status >= 0) {
        // Who, as logind lists it: the program's name.
        const std::string who(kProgramPrefix.substr(0, kProgramPrefix.find(':')));
        status = sd_bus_message_append(call.get(), "ssss", lock.what, who.c_str(),
                                       desktop::kInhibitWhy, lock.mode);
    }
    if (status < 0) {
        why = ErrnoText(status);
        return -1;
    }
    BusError error;
    sd_bus_message* answered = nullptr;
    const auto timeout = static_cast<std::uint64_t>(desktop::kInhibitTimeout.count()) * 1000u;
    status = sd_bus_call(bus, call.get(), timeout, &error.error, &answered);
    const Message reply(answered);
    if (status < 0) {
        why = error.error.name != nullptr
                  ? std::string(error.error.name) + ": " +
                        (error.error.message != nullptr ? error.error.message : "")
                  : ErrnoText(status);
        return -1;
    }
    int descriptor = -1;
    status = sd_bus_message_read(reply.get(), "h", &descriptor);
    if (status < 0) {
        why = "unexpected reply (" + ErrnoText(status) + ")";
        return -1;
    }
    // The reply owns its descriptor and closes it with the reply: keep a copy of our own.
    const int own = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
        why = "cannot keep the lock's descriptor (" + ErrnoText(-errno) + ")";
    }
    return own;
}

}  // namespace

desktop::AwakeRequest KeepSystemAwake() {
    sd_bus* opened = nullptr;
    const int status = sd_bus_open_system(&opened);
    const Bus bus(opened);
    if (status < 0) {
        return desktop::NoSystemBus(ErrnoText(status));
    }
    // The locks outlive the connection: only their descriptors keep them.
    return desktop::TakeInhibitorLocks(
        [&bus](const desktop::InhibitorLock& lock, std::string& why) {
            return Inhibit(bus.get(), lock, why);
        });
}

}  // namespace tolvex::cli
