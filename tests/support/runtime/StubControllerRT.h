/*
 * Fills in the run-time interface with one-line overrides, so that a test class writes only the
 * calls it cares about. Apart from the connection state, each override ignores its arguments and
 * returns the status that the private No() takes from RTNotImplemented(). Nothing is stored, so
 * the calls need no order. Out parameters keep what the caller put in them, so a caller has to
 * look at the status before it reads a result.
 */
#pragma once
// A controller run-time that offers nothing: every request answers {101007, "Not Implemented Yet"}.
// Tests derive from it and override what they watch; StubControllerRTOn puts it over a base of the
// run-time interface (a networked run-time's common base).

#include "project_model/ControllerRT.h"

namespace rttest {

// Base must declare these methods virtual with the same signatures: a mismatch fails to compile
// because of override. No constructor is declared here, so Base also needs a default constructor.
// A pure method that Base has beyond these stays pure, and the test class must supply it before it
// can be created.
template <typename Base>
class StubControllerRTOn : public Base {
public:
    // The one answer that is not a status: a constant, whatever was called before, so a test that
    // needs the state to change has to override it.
    int32_t GetConnState() override { return 2; }
    StatusText SetPassword(const char*, const char*) override { return No(); }
    StatusText SyncDef(ControllerDef*, AsyncProgressMonitor*) override { return No(); }
    StatusText SetDef(ControllerDef*, AsyncProgressMonitor*) override { return No(); }
    // The pointer is not set to null on this path, so a caller that did not initialise it must not
    // use or delete it afterwards.
    StatusText GetDef(ControllerDef**) override { return No(); }
    StatusText CommSyncDef(PointAddress, CommDef*, AsyncProgressMonitor*) override { return No(); }
    StatusText DevSyncDef(PointAddress, DeviceDef*) override { return No(); }
    StatusText StopUploadPoll() override { return No(); }
    StatusText ValidatePassword(const char*) override { return No(); }
    StatusText ClearProg() override { return No(); }
    StatusText Reset() override { return No(); }
    StatusText StartRecorder() override { return No(); }
    StatusText StartRecord(uint64_t, uint64_t) override { return No(); }
    StatusText StopRecord(uint64_t, uint64_t) override { return No(); }
    StatusText SetRecordingRate(int32_t, uint64_t, uint64_t) override { return No(); }
    StatusText SetRecordingSettings(std::vector<PointAddress>, uint32_t, const char*, const char*,
                                    uint64_t) override {
        return No();
    }
    StatusText SetCloudHistName(const char*, const char*, uint64_t, uint64_t) override { return No(); }
    StatusText GetRecList(std::vector<PointAddress>*, uint32_t) override { return No(); }
    StatusText GetRecInfo(RecInfo*) override { return No(); }
    StatusText DevInitUpload(PointAddress, AsyncProgressMonitor*, HwProgBuf*) override { return No(); }
    StatusText DevChangeAddress(PointAddress, int32_t) override { return No(); }
    StatusText DevRefreshNVs(PointAddress, uint8_t**, int32_t*) override { return No(); }
    StatusText SetScanMode(PointAddress, int32_t, uint64_t, uint64_t) override { return No(); }
    StatusText DevReadRTC(PointAddress, SYSTEMTIME*) override { return No(); }
    StatusText DevWriteRTC(PointAddress, SYSTEMTIME) override { return No(); }
    StatusText DevGetNpoints(PointAddress, int32_t, uint64_t, uint64_t, int32_t*) override { return No(); }
    StatusText DevInitFlash(PointAddress, AsyncProgressMonitor*, const uint8_t*, int32_t) override {
        return No();
    }
    StatusText FlashStatus(PointAddress, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*) override {
        return No();
    }
    StatusText GetFlashLog(PointAddress, char**) override { return No(); }
    StatusText CancelFlash(PointAddress) override { return No(); }
    StatusText CtrlGetStatus(ControllerStatus*) override { return No(); }
    StatusText CommGetStatus(PointAddress, uint8_t*) override { return No(); }
    StatusText DevGetStatus(PointAddress, uint8_t*) override { return No(); }
    // No MBResult is created, so there is nothing for the caller to release.
    StatusText CommMBTransaction(PointAddress, int32_t, const uint8_t*, int32_t, MBResult**,
                                 uint8_t) override {
        return No();
    }
    StatusText CommScanIdent(PointAddress, int32_t, DevIdent*) override { return No(); }
    StatusText CommSendReset(PointAddress, int32_t) override { return No(); }
    StatusText DevScanHold(PointAddress) override { return No(); }
    StatusText DevScanRelease(PointAddress) override { return No(); }
    StatusText DevGetV(PointAddress, float*) override { return No(); }
    StatusText DevSetV(PointAddress, float) override { return No(); }
    // The array is left alone: a slot that a test filled with 1.5 still holds 1.5 after the call,
    // which shows that no value was delivered.
    StatusText DevGetVs(const std::vector<PointAddress>*, float*) override { return No(); }
    StatusText DevGetVsSM(const std::vector<PointNamePath>*, float*) override { return No(); }
    StatusText DevGetBulkV(PointAddress, std::vector<int32_t>, int32_t*, float*) override { return No(); }
    StatusText DevSetBulkV(PointAddress, std::vector<int32_t>, int32_t, const float*) override {
        return No();
    }
    StatusText DevSetBlkAutoManV(PointAddress, uint8_t) override { return No(); }
    StatusText DevGetBlukAutoManV(PointAddress, int32_t*, uint8_t*) override { return No(); }
    StatusText ForceHistSend(uint32_t*) override { return No(); }
    StatusText GetHistSendInfo(uint32_t*, uint32_t*, uint8_t*, uint8_t*) override { return No(); }
    StatusText DevSaveNV(PointAddress) override { return No(); }
    StatusText DevClearNV(PointAddress) override { return No(); }
    StatusText DirtyNV(PointAddress, uint8_t*, uint64_t*) override { return No(); }
    StatusText Ping() override { return No(); }

private:
    // Being private, this is out of reach for derived classes: an override that wants the same
    // answer for some arguments calls RTNotImplemented() or the base method. A change here alters
    // the answer of the whole stub.
    static StatusText No() { return RTNotImplemented(); }
};

using StubControllerRT = StubControllerRTOn<ControllerRT>;

}  // namespace rttest
