// Arbitrary reply bytes for the remote commands and the definition read-back: byte 0 picks the command, byte
// 1 the reply id (data, status or failure), the rest is the reply's payload. A client of our own hands them
// over, so no socket is involved.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "device_access/AsyncProgressMonitor.h"
#include "device_access/DeviceProtocol.h"
#include "fuzz/FuzzReach.h"
#include "image_builders/HwProg.h"
#include "network_controller/ControllerRTRemote.h"
#include "network_controller/PollProgramUpload.h"
#include "network_controller/RemoteCommandIds.h"
#include "project_model/ControllerDef.h"
#include "runtime/ControllerStatus.h"
#include "tools/tools_src/RTStatus.h"
#include "transports/modbus/MBResult.h"

namespace {

// Runs one remote command per input against a controller that never opens a connection.
// CannedController's Connect installs a CannedClient, whose Transact ignores the request and
// returns the same id and payload each time. The command decodes that reply into the locals of the
// entry point, and done records whether it was accepted. Since the answer never changes, a command
// that keeps asking has to end by its own limits, not by a better reply.
class CannedClient : public NetTransactionClient {
public:
    CannedClient(uint32_t id, const uint8_t* data, size_t size)
        : id_(id), reply_(data, static_cast<int32_t>(size)) {}
    void SetName(const char*) override {}
    // The reply points at this client's own member, not at a new blob, so it is valid only as long
    // as the client is, and repeated calls hand out the same object.
    uint32_t Transact(uint32_t, const Blob*, Blob** reply, uint32_t, uint8_t) override {
        *reply = &reply_;
        return id_;
    }

private:
    uint32_t id_;
    BlobWrapper reply_;
};

class CannedController : public ControllerRTRemote {
public:
    CannedController(uint32_t id, const uint8_t* data, size_t size)
        : ControllerRTRemote(RemoteControllerSettings{}), id_(id), data_(data), size_(size) {}
    bool Connect(const char**) override {
        // Each call makes a fresh client from the stored id and bytes and hands it over, so
        // connecting again replays the same reply.
        InstallClient(new CannedClient(id_, data_, size_), "pw");
        return true;
    }
    uint32_t GetExtraTimeout() override { return 0; }
    // An upload's polls follow at once and give up after two that repeat.
    uint32_t UploadPollPauseMs() override { return 0; }
    uint32_t UploadPollPeriodMs() override { return 0; }
    uint32_t UploadPollStallPolls() override { return 2; }
    // Ends the polling while this object is still whole. Once this destructor has finished, the
    // overrides above no longer apply and a poll still running would call the base versions.
    ~CannedController() override { EndUploadPoll(); }

private:
    uint32_t id_;
    const uint8_t* data_;
    size_t size_;
};

class QuietMonitor : public AsyncProgressMonitor {
public:
    void Progress(int32_t, int32_t) override {}
    // Reading up to the terminator checks that the text handed in is a valid string.
    void Error(const char* text, int32_t, int32_t) override { (void)std::strlen(text); }
    void Done() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t pick = data[0];
    // Byte 1 is taken modulo 5: a value of 7 gives index 2, the failure reply.
    const uint32_t ids[] = {11100, kRcReplyStatus, kRcReplyFailed, kRcReplyAccepted, kRcDevGetHistData};
    CannedController c(ids[data[1] % 5], data + 2, size - 2);
    PointAddress pa;
    pa.Init("c", "m", 1, "b");
    uint8_t bytes[16] = {};
    float values[4] = {};
    // n starts at 4, the number of floats in values, and is passed by address beside the output
    // arrays, so a command can read it as well as change it.
    int32_t n = 4, i[5] = {};
    uint32_t u[2] = {};
    char text[256] = {};
    // GetFlashLog takes the address of a pointer, which the array itself cannot supply, so log
    // stands in and starts at text.
    char* log = text;
    // Whether the command took the reply as a good answer.
    bool done = false;
    // A first byte of 35 gives 35 % 18 = 17, the full upload.
    switch (pick % 18) {
        case 0: {
            RecInfo info;
            done = c.GetRecInfo(&info).code == kRTDone;
            break;
        }
        case 1: {
            ControllerStatus status;
            done = c.CtrlGetStatus(&status).code == kRTDone;
            break;
        }
        case 2: {
            // Starts null so that the delete[] below is harmless when the command allocates
            // nothing; it runs whatever code came back.
            uint8_t* nv = nullptr;
            done = c.DevRefreshNVs(pa, &nv, &n).code == kRTDone;
            delete[] nv;
            break;
        }
        case 3: {
            MBResult* mb = nullptr;
            done = c.CommMBTransaction(pa, 1, bytes, 2, &mb, 1).code == kRTDone;
            delete mb;
            break;
        }
        case 4: {
            DevIdent ident;
            done = c.CommScanIdent(pa, 1, &ident).code == kRTDone;
            break;
        }
        case 5:
            done = c.DevGetBulkV(pa, {1, 2, 3}, &n, values).code == kRTDone;
            break;
        case 6:
            done = c.DevGetBlukAutoManV(pa, &n, bytes).code == kRTDone;
            break;
        case 7: {
            std::vector<PointAddress> points;
            done = c.GetRecList(&points, 0).code == kRTDone;
            break;
        }
        case 8: {
            std::unique_ptr<Blob> history(c.DevGetHistData(pa, 0, 1, 60, nullptr));
            // This command returns the blob itself and no status code, so a non-null result counts
            // as success.
            done = history != nullptr;
            break;
        }
        case 9:
            done = c.GetCloudHistDataName().code == kRTDone;
            break;
        case 10:
            done = c.GetFlashLog(pa, &log).code == kRTDone;
            break;
        case 11:
            done = c.FlashStatus(pa, &i[0], &i[1], &i[2], &i[3], &i[4]).code == kRTDone;
            break;
        case 12:
            done = c.DevGetPreconfig(pa, bytes).code == kRTDone;
            break;
        case 13: {
            // Two points are asked for and values has room for four.
            const std::vector<PointAddress> points{pa, pa};
            done = c.DevGetVs(&points, values).code == kRTDone;
            break;
        }
        case 14:
            done = c.GetHistSendInfo(&u[0], &u[1], &bytes[0], &bytes[1]).code == kRTDone;
            break;
        case 15: {
            // One status poll of a program upload.
            QuietMonitor monitor;
            // The timing repeats what the controller's overrides give: no pause, no period, and
            // two stalled polls.
            PollProgramUpload poller(&monitor, &c, pa, RemoteUploadPollTiming{0, 0, 2});
            done = poller.Step();
            break;
        }
        case 17: {
            // An upload the canned reply accepts is followed by polls answered the same way.
            QuietMonitor monitor;
            std::unique_ptr<HwProgBuf> program(CreateHwProgBuf(bytes, sizeof bytes));
            done = c.DevInitUpload(pa, &monitor, program.get()).code == kRTDone;
            // The upload was given monitor and program, which are both destroyed at the end of
            // this block, so its polling has to stop first.
            c.StopUploadPoll();
            break;
        }
        case 16: {
            // The definition read-back asks again while the canned chunk says there is more.
            ControllerDef* def = nullptr;
            // The same chunk comes back on each request, so GetDef must stop by itself even when
            // the definition never completes. Whatever it leaves in def is deleted here, also
            // after a failure.
            done = c.GetDef(&def).code == kRTDone;
            delete def;
            break;
        }
        default: {
            SYSTEMTIME t;
            done = c.DevReadRTC(pa, &t).code == kRTDone;
            break;
        }
    }
    if (done) fuzzing::Reached();
    return 0;
}
