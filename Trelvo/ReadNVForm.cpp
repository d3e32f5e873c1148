#include <memory>
#include <string>

#include "Trelvo/JobTemplates.h"
#include "Trelvo/NVJobForms.h"
#include "device_access/DeviceProtocol.h"
#include "tools/tools_src/TextBasics.h"

namespace {
constexpr uint32_t kReadStartId = 1112;
}  // namespace

ReadNVForm::ReadNVForm(Form* parent, AppMsgLogger* logger, ovNet* net, std::vector<int32_t> addresses)
    : JobDialog(kReadNVDialogId, nullptr, parent, logger, net, std::move(addresses),
                {"Could not read NV on dev(%d) (the capture file is unchanged)",
                 "NV not read, the capture file is unchanged"}) {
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
        // The one device of the job, for a stop to name it.
        chosen_.clear();
        if (selected_ >= 0 && selected_ < static_cast<int32_t>(addresses_.size()))
            chosen_.push_back(addresses_[static_cast<size_t>(selected_)]);
        StartJob("Read Non-Volatiles");
    } else if (id == 2) {
        AbortJob();
    }
    return true;
}

void ReadNVForm::Fail(int32_t address, const char* request, const StatusText& status) {
    LogDeviceFailure(address, std::string(request) + ": " + FailureCause(status));
    index_ = 1;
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
    auto capture = std::make_shared<NVCapture>();
    capture->readTime = NowFileTimeUtc();
    auto status = std::make_shared<StatusText>();
    // The identity and the value reads go out one after the other, so that a stop between them is
    // taken before the values are asked.
    SendOnWire(
        [net = net_, address, capture, status] {
            DevIdent ident;
            *status = IdentScan(net, address, &ident);
            capture->programId = ident.programId;
        },
        [this, address, capture, status] {
            // Stopped before the identity went out: the device is named as not read.
            if (CallStoppedUnsent()) return;
            if (status->code != kRTDone) return Fail(address, "identity request", *status);
            if (StopAsked()) return;
            ReadValues(address, capture);
        });
}

void ReadNVForm::ReadValues(int32_t address, std::shared_ptr<NVCapture> capture) {
    auto status = std::make_shared<StatusText>();
    SendOnWire(
        [net = net_, address, capture, status] {
            int32_t delivered = 0;
            *status = DevScanRaw(net, address, capture->data, &delivered);
            capture->length = delivered;
        },
        [this, address, capture, status] {
            if (StopAsked()) return NoteStoppedRead(address, *status);
            if (status->code != kRTDone) return Fail(address, "value read", *status);
            SaveCapture(address, *capture);
        });
}

void ReadNVForm::NoteStoppedRead(int32_t address, const StatusText& status) {
    // The request on the wire was answered; a failure of its own is the device's.
    if (!CallCutByStop() && status.code != kRTDone) return Fail(address, "value read", status);
    // A stop during the reads keeps the capture that was there.
    index_ = 1;
    char done[96];
    const int32_t areas = RequestsSentByCall();
    if (CallCutByStop() && areas == 0) {
        CopyText(done, "no value asked");
    } else if (CallCutByStop()) {
        FormatText(done, sizeof done, "%d value area%s read, the others not asked", areas,
                   areas == 1 ? "" : "s");
    } else {
        CopyText(done, "all its values read");
    }
    logger_->LogMsg(5, "Stopped during dev(%d): %s; nothing saved, the capture file is unchanged", address,
                    done);
}

void ReadNVForm::SaveCapture(int32_t address, const NVCapture& capture) {
    index_ = 1;
    progress_->Done();
    std::string error;
    if (!SaveNVCapture(capture, &error)) {
        logger_->LogMsg(0, "File Error");
        char text[512];
        FormatText(text, sizeof text, "NV of dev(%d) read but not saved: %s", address, error.c_str());
        LogFailure(text);
        running_ = 0;
        Close();
        return;
    }
    logger_->LogMsg(5, "Successfully Read NV on dev(%d)", address);
    running_ = 0;
    Close();
}

bool RunReadNVForm(Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& addresses) {
    return RunJobDialog<ReadNVForm>(parent, logger, net, addresses);
}
