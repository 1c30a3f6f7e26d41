// A request to station 0, which every station carries out and none answers:
// sent once, never resent, since nothing can tell that it failed.
#include "rtu/rtu.h"

int32_t MB_Broadcast(PlcConn *conn, uint8_t *frame, int32_t requestLen) {
    if (conn == nullptr || conn->Port == nullptr || frame == nullptr || !MB_IsFrameLenValid(requestLen)) {
        return 0;
    }
    CommPort *port = conn->Port;
    MB_AppendCrc(frame, requestLen);
    const int32_t sentLen = requestLen + kCrcLen;
    return port->WriteBytes(port, &conn->LinkSettings, frame, sentLen) < sentLen ? 0 : 1;
}
