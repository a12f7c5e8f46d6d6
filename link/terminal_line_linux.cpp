// The bootloader's line in termios terms (serial access layer, Linux).
#include "link/terminal_line.h"

#include "link/byte_link.h"

namespace tolvex {

namespace {

static_assert(kLinkBaudRate == 500000, "the termios speed below must match the link's baud rate");
constexpr speed_t kLineSpeed = B500000;

}  // namespace

// With the descriptor non-blocking and VMIN 1, "nothing yet" is EAGAIN, and end of file only
// ever means the port was hung up.
void MakeBootloaderLine(termios& line) {
    line.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                               ICRNL | IUCLC | IXON | IXOFF | IXANY | IMAXBEL);
    line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CREAD | CLOCAL;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    cfsetispeed(&line, kLineSpeed);
    cfsetospeed(&line, kLineSpeed);
}

// A terminal may accept tcsetattr and quietly keep other values: the layer checks what it holds.
bool IsBootloaderLine(const termios& line) {
    return cfgetispeed(&line) == kLineSpeed && cfgetospeed(&line) == kLineSpeed &&
           (line.c_cflag & CSIZE) == CS8 && (line.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 &&
           (line.c_iflag & (IXON | IXOFF | ISTRIP | ICRNL | INLCR | IGNCR)) == 0 &&
           (line.c_oflag & OPOST) == 0 && (line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0;
}

}  // namespace tolvex
