// Arbitrary reply bytes for the remote commands and the definition read-back: byte 0 picks the command, byte
// 1 the reply id (data, status or failure), the rest is the reply's payload. A client of our own hands them
// over, so no socket is involved.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "RemoteNetworkControllerIntf/ControllerRTRemote.h"
#include "RemoteNetworkControllerIntf/PollProgramUpload.h"
#include "RemoteNetworkControllerIntf/RemoteCommandIds.h"
#include "device_access/AsyncProgressMonitor.h"
#include "device_access/DeviceProtocol.h"
#include "device_programs/image/HwProg.h"
#include "project_model/ControllerDef.h"
#include "runtime/ControllerStatus.h"
#include "tools/tools_src/MBResult.h"

namespace {

class CannedClient : public NetTransactionClient {
public:
    CannedClient(uint32_t id, const uint8_t* data, size_t size)
        : id_(id), reply_(data, static_cast<int32_t>(size)) {}
    void SetName(const char*) override {}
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
        InstallClient(new CannedClient(id_, data_, size_), "pw");
        return true;
    }
    uint32_t GetExtraTimeout() override { return 0; }
    // An upload's polls follow at once and give up after two that repeat.
    uint32_t UploadPollPauseMs() override { return 0; }
    uint32_t UploadPollPeriodMs() override { return 0; }
    uint32_t UploadPollStallPolls() override { return 2; }
    ~CannedController() override { EndUploadPoll(); }

private:
    uint32_t id_;
    const uint8_t* data_;
    size_t size_;
};

class QuietMonitor : public AsyncProgressMonitor {
public:
    void Progress(int32_t, int32_t) override {}
    void Error(const char* text, int32_t, int32_t) override { (void)std::strlen(text); }
    void Done() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t pick = data[0];
    const uint32_t ids[] = {11100, kRcReplyStatus, kRcReplyFailed, kRcReplyAccepted, kRcDevGetHistData};
    CannedController c(ids[data[1] % 5], data + 2, size - 2);
    PointAddress pa;
    pa.Init("c", "m", 1, "b");
    uint8_t bytes[16] = {};
    float values[4] = {};
    int32_t n = 4, i[5] = {};
    uint32_t u[2] = {};
    char text[256] = {};
    char* log = text;
    switch (pick % 18) {
        case 0: {
            RecInfo info;
            c.GetRecInfo(&info);
            break;
        }
        case 1: {
            ControllerStatus status;
            c.CtrlGetStatus(&status);
            break;
        }
        case 2: {
            uint8_t* nv = nullptr;
            c.DevRefreshNVs(pa, &nv, &n);
            delete[] nv;
            break;
        }
        case 3: {
            MBResult* mb = nullptr;
            c.CommMBTransaction(pa, 1, bytes, 2, &mb, 1);
            delete mb;
            break;
        }
        case 4: {
            DevIdent ident;
            c.CommScanIdent(pa, 1, &ident);
            break;
        }
        case 5:
            c.DevGetBulkV(pa, {1, 2, 3}, &n, values);
            break;
        case 6:
            c.DevGetBlukAutoManV(pa, &n, bytes);
            break;
        case 7: {
            std::vector<PointAddress> points;
            c.GetRecList(&points, 0);
            break;
        }
        case 8: {
            delete c.DevGetHistData(pa, 0, 1, 60, nullptr);
            break;
        }
        case 9:
            c.GetCloudHistDataName();
            break;
        case 10:
            c.GetFlashLog(pa, &log);
            break;
        case 11:
            c.FlashStatus(pa, &i[0], &i[1], &i[2], &i[3], &i[4]);
            break;
        case 12:
            c.DevGetPreconfig(pa, bytes);
            break;
        case 13: {
            const std::vector<PointAddress> points{pa, pa};
            c.DevGetVs(&points, values);
            break;
        }
        case 14:
            c.GetHistSendInfo(&u[0], &u[1], &bytes[0], &bytes[1]);
            break;
        case 15: {
            // One status poll of a program upload.
            QuietMonitor monitor;
            PollProgramUpload poller(&monitor, &c, pa, RemoteUploadPollTiming{0, 0, 2});
            poller.Step();
            break;
        }
        case 17: {
            // An upload the canned reply accepts is followed by polls answered the same way.
            QuietMonitor monitor;
            std::unique_ptr<HwProgBuf> program(CreateHwProgBuf(bytes, sizeof bytes));
            c.DevInitUpload(pa, &monitor, program.get());
            c.StopUploadPoll();
            break;
        }
        case 16: {
            // The definition read-back asks again while the canned chunk says there is more.
            ControllerDef* def = nullptr;
            c.GetDef(&def);
            delete def;
            break;
        }
        default: {
            SYSTEMTIME t;
            c.DevReadRTC(pa, &t);
            break;
        }
    }
    return 0;
}
