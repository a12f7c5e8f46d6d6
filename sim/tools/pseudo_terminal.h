// A pseudo-terminal pair held open by its owner (Linux): the master, the device's side, and one
// descriptor of the slave, so that the pair lives on however often the program under test opens
// and closes the slave, and so that the owner can look at the slave's settings. tvu-sim-serial
// serves the emulated device on one; the serial layer's tests hold one themselves.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tolvex::sim {

class PseudoTerminal {
  public:
    PseudoTerminal() = default;
    ~PseudoTerminal() { Close(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Makes the pair; `masterFlags` are added to the master's O_RDWR | O_NOCTTY | O_CLOEXEC (e.g.
    // O_NONBLOCK). False with `error` saying why.
    bool Open(int masterFlags, std::string& error) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | masterFlags);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            error = std::string("no pseudo-terminal: ") + std::strerror(errno);
            return false;
        }
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0) {
            error = std::string("ptsname: ") + std::strerror(errno);
            return false;
        }
        path_ = name;
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            error = "opening " + path_ + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    const std::string& Path() const { return path_; }
    int Master() const { return master_; }
    int Slave() const { return slave_; }
    bool IsOpen() const { return master_ >= 0; }

    // Closes both of the owner's sides: the pair goes away and the program's side is hung up,
    // as a port is when its device goes.
    void Close() {
        if (master_ >= 0) {
            close(master_);
            master_ = -1;
        }
        if (slave_ >= 0) {
            close(slave_);
            slave_ = -1;
        }
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

}  // namespace tolvex::sim
