#include <memory>

#include "Trelvo/JobTemplates.h"
#include "Trelvo/NVJobForms.h"
#include "device_access/DeviceProtocol.h"

namespace {
constexpr uint32_t kReadStartId = 1112;
}  // namespace

ReadNVForm::ReadNVForm(Form* parent, AppMsgLogger* logger, ovNet* net, std::vector<int32_t> addresses)
    : JobDialog(kReadNVDialogId, nullptr, parent, logger, net, std::move(addresses)) {
    FillAddressRows("dev(%d)", false);
    SetItemInt(kJobAddressListId, 0, -1);
}

bool ReadNVForm::ItemChange(uint32_t id, FormValue&, int32_t index) {
    if (id != kJobAddressListId) return false;
    selected_ = index;
    return true;
}

bool ReadNVForm::Action(uint32_t id) {
    if (id == kReadStartId) {
        StartJob("Read Non-Volatiles");
    } else if (id == 2) {
        AbortJob();
    }
    return true;
}

void ReadNVForm::Fail(const char* text) {
    LogFailure(text);
    // The abort that follows forgives the failure and says that the job was stopped.
    if (StopAsked()) return;
    running_ = 0;
    Close();
}

void ReadNVForm::OnTimer() {
    if (!running_ || OnWire()) return;
    if (selected_ < 0 || selected_ >= static_cast<int32_t>(addresses_.size())) {
        FinishJob();
        return;
    }
    const int32_t address = addresses_[static_cast<size_t>(selected_)];
    struct Answer {
        StatusText status;
        NVCapture capture;
    };
    auto answer = std::make_shared<Answer>();
    answer->capture.readTime = NowFileTimeUtc();
    SendOnWire(
        [net = net_, address, answer] {
            DevIdent ident;
            answer->status = IdentScan(net, address, &ident);
            if (answer->status.code != kRTDone) return;
            answer->capture.programId = ident.programId;
            int32_t delivered = 0;
            answer->status = DevScanRaw(net, address, answer->capture.data, &delivered);
            answer->capture.length = delivered;
        },
        [this, address, answer] { SaveCapture(address, answer->status, answer->capture); });
}

void ReadNVForm::SaveCapture(int32_t address, const StatusText& status, const NVCapture& capture) {
    if (status.code != kRTDone) return Fail(status.text);
    progress_->Done();
    std::string error;
    if (!SaveNVCapture(capture, &error)) {
        logger_->LogMsg(0, "File Error");
        return Fail(error.c_str());
    }
    logger_->LogMsg(5, "Successfully Read NV on dev(%d)", address);
    running_ = 0;
    Close();
}

bool RunReadNVForm(Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& addresses) {
    return RunJobDialog<ReadNVForm>(parent, logger, net, addresses);
}
