// Comm and device definition transfers and program upload are not built here yet: they answer so, and send
// nothing.

#include "RemoteNetworkControllerIntf/ControllerRTRemote.h"

StatusText ControllerRTRemote::CommSyncDef(PointAddress, CommDef*, AsyncProgressMonitor*) {
    return RTNotImplemented();
}

StatusText ControllerRTRemote::DevSyncDef(PointAddress, DeviceDef*) {
    return RTNotImplemented();
}

StatusText ControllerRTRemote::DevInitUpload(PointAddress, AsyncProgressMonitor*, HwProgBuf*) {
    return RTNotImplemented();
}

StatusText ControllerRTRemote::DevInitFlash(PointAddress, AsyncProgressMonitor*, const uint8_t*, int32_t) {
    return RTNotImplemented();
}

StatusText ControllerRTRemote::StopUploadPoll() {
    return RTDone();
}
