// The operations that need the controller's block, image and recording commands or its child-device
// support, which this run-time does not have yet: each says so plainly and sends nothing.

#include "esp_devices/ControllerRTESP.h"

// The phrase passed in names the operation and goes into the status the caller gets back.
StatusText ControllerRTESP::ClearProg() {
    return NotAvailableYet("Clearing the controller's program");
}

StatusText ControllerRTESP::StartRecord(uint64_t, uint64_t) {
    return NotAvailableYet("Starting the recording");
}

StatusText ControllerRTESP::StopRecord(uint64_t, uint64_t) {
    return NotAvailableYet("Stopping the recording");
}

StatusText ControllerRTESP::SetRecordingSettings(std::vector<PointAddress>, uint32_t, const char*,
                                                 const char*, uint64_t) {
    return NotAvailableYet("Writing the recording settings");
}

// The caller's vector is not cleared, so its contents mean nothing unless the status reports
// success.
StatusText ControllerRTESP::GetRecList(std::vector<PointAddress>*, uint32_t) {
    return NotAvailableYet("Reading the recorded points");
}

StatusText ControllerRTESP::GetRecInfo(RecInfo*) {
    return NotAvailableYet("Reading the recording settings");
}

StatusText ControllerRTESP::SetScanMode(PointAddress, int32_t, uint64_t, uint64_t) {
    return NotAvailableYet("Switching a device's scan");
}

// The flag is set to 0 before the failure is returned, so a caller that looks at it anyway reads a
// defined value. The pointer must not be null.
StatusText ControllerRTESP::DevGetStatus(PointAddress, uint8_t* scanning) {
    *scanning = 0;
    return NotAvailableYet("Reading a device's status");
}

StatusText ControllerRTESP::CommScanIdent(PointAddress, int32_t, DevIdent*) {
    return NotAvailableYet("Identifying a device");
}

// The float is left unwritten; callers must look at the status before they use it.
StatusText ControllerRTESP::DevGetV(PointAddress, float*) {
    return NotAvailableYet("Reading a value");
}

StatusText ControllerRTESP::DevSetV(PointAddress, float) {
    return NotAvailableYet("Writing a value");
}

// A count of 0 tells the caller that no floats were stored; the value buffer itself is not
// touched.
StatusText ControllerRTESP::DevGetBulkV(PointAddress, std::vector<int32_t>, int32_t* count, float*) {
    *count = 0;
    return NotAvailableYet("Reading values");
}

StatusText ControllerRTESP::DevSetBlkAutoManV(PointAddress, uint8_t) {
    return NotAvailableYet("Switching a block between auto and manual");
}

// The count is zeroed as in DevGetBulkV, so a loop over the flags does nothing.
StatusText ControllerRTESP::DevGetBlukAutoManV(PointAddress, int32_t* count, uint8_t*) {
    *count = 0;
    return NotAvailableYet("Reading the auto/manual flags");
}

StatusText ControllerRTESP::ForceHistSend(uint32_t*) {
    return NotAvailableYet("Sending the history now");
}

StatusText ControllerRTESP::DevClearNV(PointAddress) {
    return NotAvailableYet("Clearing the non-volatile values");
}

// Asked again at the next history request, so the names are had once the command exists.
StatusText ControllerRTESP::GetCloudHistDataName() {
    return NotAvailableYet("Reading the cloud-history names");
}

// The return type has no room for a status, so the reason goes out as a message and null stands
// for no history. Callers must test for null.
Blob* ControllerRTESP::DevGetHistData(PointAddress, uint64_t, uint64_t, uint32_t, const NameList*) {
    // The temporary status lives until the whole call ends, so its text can be handed to the
    // format.
    PostMsg(8, "_devinft->GetHistData Error  ::  %s\n",
            NotAvailableYet("Reading the controller's history").text);
    return nullptr;
}
