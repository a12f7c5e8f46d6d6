#include "desktop/logind_inhibit.h"

#include <unistd.h>

#include <utility>
#include <vector>

namespace tolvex::desktop {
namespace {

// Holds logind's locks by their descriptors; closing them ends the locks.
class InhibitorLocks final : public AwakeHold {
  public:
    explicit InhibitorLocks(std::vector<int> descriptors) : descriptors_(std::move(descriptors)) {}
    ~InhibitorLocks() override {
        for (const int descriptor : descriptors_) {
            close(descriptor);
        }
    }
    InhibitorLocks(const InhibitorLocks&) = delete;
    InhibitorLocks& operator=(const InhibitorLocks&) = delete;

  private:
    std::vector<int> descriptors_;
};

}  // namespace

AwakeRequest TakeInhibitorLocks(const InhibitCall& inhibit) {
    std::vector<int> descriptors;
    std::string refused;
    for (const InhibitorLock& lock : kInhibitorLocks) {
        std::string why;
        const int descriptor = inhibit(lock, why);
        if (descriptor >= 0) {
            descriptors.push_back(descriptor);
            continue;
        }
        refused = std::string("logind did not take the ") + lock.what + " lock (" + why + ")";
        if (descriptors.empty()) {
            // Without the sleep lock nothing keeps the computer awake: ask for nothing more.
            return {nullptr, NotKeptAwakeText(refused)};
        }
    }
    std::string report = "keeping the computer awake until the update ends: logind blocks sleep";
    report += refused.empty() ? " and delays shutdown" : "; " + refused;
    return {std::make_unique<InhibitorLocks>(std::move(descriptors)), report};
}

AwakeRequest NoSystemBus(const std::string& why) {
    return {nullptr, NotKeptAwakeText("no D-Bus system bus (" + why + ")")};
}

}  // namespace tolvex::desktop
