// The pseudo-terminal as the wire: the line read back from the terminal in the device's terms.
#include "sim/tools/terminal_wire.h"

#include <fcntl.h>

namespace tolvex::sim::serving {

namespace {

// The slave's line before the program sets its own: wrong in every field the program must set
// that a pseudo-terminal can hold.
void SetUnsuitableLine(int slave) {
    termios line{};
    if (tcgetattr(slave, &line) != 0) {
        return;
    }
    line.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INPCK;
    line.c_oflag = OPOST | ONLCR;
    line.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    line.c_cflag = CS8 | CSTOPB | CREAD;
    cfsetispeed(&line, B9600);
    cfsetospeed(&line, B9600);
    tcsetattr(slave, TCSANOW, &line);
}

std::uint32_t BaudOf(speed_t speed) {
    switch (speed) {
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        case B460800:
            return 460800;
        case B500000:
            return 500000;
        case B921600:
            return 921600;
        case B1000000:
            return 1000000;
        default:
            return 0;
    }
}

// The line the program set on the terminal, in the terms the emulated device checks.
D2xxDcb LineOf(const termios& line) {
    D2xxDcb dcb{};
    const speed_t out = cfgetospeed(&line);
    const speed_t in = cfgetispeed(&line);
    // One wire, one speed: an input speed of its own garbles what the device sends.
    dcb.baudRate = (in == out || in == B0) ? BaudOf(out) : 0;
    switch (line.c_cflag & CSIZE) {
        case CS5:
            dcb.byteSize = 5;
            break;
        case CS6:
            dcb.byteSize = 6;
            break;
        case CS7:
            dcb.byteSize = 7;
            break;
        default:
            dcb.byteSize = 8;
            break;
    }
    dcb.parity = (line.c_cflag & PARENB) == 0 ? kDcbNoParity : ((line.c_cflag & PARODD) ? 1 : 2);
    dcb.stopBits = (line.c_cflag & CSTOPB) ? 2 : kDcbOneStopBit;
    dcb.flags = ((line.c_iflag & IXON) ? kDcbOutX : 0u) | ((line.c_iflag & IXOFF) ? kDcbInX : 0u) |
                ((line.c_cflag & CRTSCTS) ? kDcbOutxCtsFlow : 0u);
    return dcb;
}

}  // namespace

bool TerminalWire::Open(std::string& error) {
    if (!terminal_.Open(O_NONBLOCK, error)) {
        return false;
    }
    SetUnsuitableLine(terminal_.Slave());
    return true;
}

void TerminalWire::Update(std::vector<WireNews>& news) {
    termios line{};
    if (!terminal_.IsOpen() || tcgetattr(terminal_.Master(), &line) != 0) {
        return;
    }
    line_ = LineOf(line);
    const int raw =
        (line.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (line.c_oflag & OPOST) == 0 ? 1 : 0;
    if (raw != raw_) {
        news.push_back({raw ? "terminal: raw"
                            : "terminal: not raw (canonical mode, echo, signals or output "
                              "processing on)",
                        std::nullopt});
        raw_ = raw;
    }
}

bool TerminalWire::Plug(std::string& error) {
    // A new pseudo-terminal would have another path, which the program does not know.
    error = "a pseudo-terminal's device does not come back once it vanished";
    return false;
}

}  // namespace tolvex::sim::serving
