#include "device_access/ovNet.h"

MBResult* ovNet::RawTransact(const uint8_t*, int32_t, uint8_t, int32_t) {
    return new MBResultError(kMBError, "Not implemented");
}
