// Program upload and flashing are not built here yet: they answer so, and send nothing.

#include "RemoteNetworkControllerIntf/ControllerRTRemote.h"

StatusText ControllerRTRemote::DevInitUpload(PointAddress, AsyncProgressMonitor*, HwProgBuf*) {
    return RTNotImplemented();
}

StatusText ControllerRTRemote::DevInitFlash(PointAddress, AsyncProgressMonitor*, const uint8_t*, int32_t) {
    return RTNotImplemented();
}

StatusText ControllerRTRemote::StopUploadPoll() {
    return RTDone();
}
