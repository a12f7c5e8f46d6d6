// The bootloader's line in termios terms, for the serial access layer (Linux) and its tests:
// a pseudo-terminal, on which the layer is tested, always holds 8 data bits without parity,
// so what the layer asks for is checked here as well as what a terminal took.
#pragma once

#include <termios.h>

namespace tolvex {

// Raw bytes both ways, 8N1 at 500000 baud, no flow control of either kind, the modem lines
// ignored; a read returns once one byte is there (VMIN 1, VTIME 0). Everything else stays.
void MakeBootloaderLine(termios& line);

// Whether `line` (as read back from a terminal) is that line in every field that matters.
bool IsBootloaderLine(const termios& line);

}  // namespace tolvex
