// RS-485 direction (RTS toggle) and RTS on a Win32 COM port.
#ifdef _WIN32

#include "port/line_control.h"
#include "port/win32_error.h"

#include <windows.h>

namespace host {

// Sets the RTS behaviour of an open COM port through its DCB and returns at once when nothing was
// asked for. The current DCB is read first and written back with only fRtsControl changed, so the
// speed, parity and other settings survive. RS-485 and a held RTS share that one field, so RS-485
// wins when both are given.
bool ApplyLineControl(SerialPort *port, const std::string &path, const LineControl &control, std::string *error) {
    if (!control.Rs485 && control.Rts == RtsHold::Leave) {
        return true;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(port->Port.Handle);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        *error = path + ": cannot read the line settings: " + LastErrorText();
        return false;
    }
    if (control.Rs485) {
        dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    } else {
        dcb.fRtsControl = control.Rts == RtsHold::On ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    }
    if (!SetCommState(handle, &dcb)) {
        *error = path +
                 (control.Rs485 ? " does not support RS-485 direction control (RTS toggle): "
                                : " cannot hold RTS as asked: ") +
                 LastErrorText();
        return false;
    }
    return true;
}

std::string PortAccessHint(const std::string &) { return ""; }

} // namespace host

#endif
