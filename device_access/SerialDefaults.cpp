#include "device_access/CommNetImpl.h"

// The registry value "TimeOut" under SOFTWARE\Quendrix\Ovelta\LocalComm is read by the serial port
// definitions, which configure their transports with it; an unconfigured transport waits 500 ms.
int32_t DefaultSerialReplyTimeoutMs() {
    return 500;
}
