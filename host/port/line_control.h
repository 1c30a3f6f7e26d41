// How the port drives the line beyond the character settings: RS-485
// direction control by the driver of the device, and RTS held on or off.
//
// RS-485 (Linux): the kernel's RS-485 mode (TIOCSRS485 with
// SER_RS485_ENABLED), RTS on while a frame is sent and off after it, with
// the delays before and after the send. Windows: RTS_CONTROL_TOGGLE, which
// has no delays. A device whose driver has no such mode (a pseudo-terminal,
// many USB adapters that switch direction by themselves) is an error that
// names the device: mbhost never falls back silently to a line on which its
// requests would collide with the answers.
#pragma once

#include <cstdint>
#include <string>

#include "port/serial_port.h"

namespace host {

// LineControl and RtsHold are in serial_port.h: the port keeps what was
// applied, to apply it again when it opens a device that came back.

// Applies `control` to the open port and keeps it with the device, to apply
// it again when the device is opened again (POSIX);
// `path` names the device in *error.
bool ApplyLineControl(SerialPort *port, const std::string &path, const LineControl &control, std::string *error);

// After an open failed: what the user can do when the device refused them
// (not in the group that owns it, usually dialout); "" otherwise.
std::string PortAccessHint(const std::string &path);

} // namespace host
