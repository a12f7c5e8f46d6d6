// The emulated device on a pseudo-terminal: the program opens the slave as it would
// /dev/ttyUSB0, and the line it set is read back from the terminal (tcgetattr on the master).
//
// A terminal has no wire: the device hears the program's bytes only while that line is the
// bootloader's. Until the program sets its own, the slave holds a deliberately unsuitable line
// (9600 baud, two stop bits, XON/XOFF, canonical, echo, output processing), and the kernel's line
// discipline treats the bytes accordingly. A pseudo-terminal always carries 8 data bits without
// parity (the kernel forces both), so those two fields cannot be wrong here.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

#include "sim/tools/pseudo_terminal.h"
#include "sim/tools/serial_serving.h"

namespace tolvex::sim::serving {

class TerminalWire final : public Wire {
  public:
    // Makes the terminal; Path() is its slave. False with `error` saying why.
    bool Open(std::string& error);
    const std::string& Path() const { return terminal_.Path(); }

    int Bytes() const override { return terminal_.Master(); }
    void Update(std::vector<WireNews>& news) override;
    D2xxDcb Line() const override { return line_; }
    // The pair is closed: the program's side is hung up, as a port is when its device goes.
    void Unplug() override { terminal_.Close(); }
    bool Plug(std::string& error) override;
    std::string Describe() const override { return "on " + terminal_.Path(); }

  private:
    PseudoTerminal terminal_;
    D2xxDcb line_{};
    int raw_ = -1;  // whether the terminal was raw when last looked at; -1 before that
};

}  // namespace tolvex::sim::serving
