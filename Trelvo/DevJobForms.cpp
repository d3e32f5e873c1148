#include "Trelvo/DevJobForms.h"

#include "Trelvo/MainTemplates.h"
#include "device_access/DeviceProtocol.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kAddressListId = 1004;
constexpr uint32_t kStartId = 1112;

StatusText ResetStep(ovNet* net, int32_t address) {
    return DeviceReset(net, address);
}
StatusText ClearNVStep(ovNet* net, int32_t address) {
    return ClearNV(net, address);
}

template <typename T>
bool RunJobForm(Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& addresses) {
    auto form = std::make_unique<T>(parent, logger, net, addresses);
    form->Show();
    form->RunModal();
    return !form->Failed();
}

}  // namespace

const DevJobKind kDevResetJob = {kDevResetDialogId, "Reset Device", ResetStep, "Successfully reset dev(%d)"};
const DevJobKind kClearNVJob = {kClearNVDialogId, "Reset Non-Volatiles To Defaults", ClearNVStep,
                                "Successfully Reset NV on dev(%d)"};

DevJobForm::DevJobForm(const DevJobKind& kind, Form* parent, AppMsgLogger* logger, ovNet* net,
                       std::vector<int32_t> addresses)
    : Form((RegisterUploadTemplates(), kind.dialogId), nullptr, parent, true),
      kind_(kind),
      logger_(logger),
      net_(net),
      addresses_(std::move(addresses)) {
    ClearItem(kAddressListId, -3);
    for (size_t i = 0; i < addresses_.size(); ++i) {
        char row[16];
        FormatText(row, sizeof row, "%03d", addresses_[i]);
        SetItemText(kAddressListId, row, -2);
        SetItemInt(kAddressListId, static_cast<int32_t>(i), -1);
    }
    chosen_ = addresses_;
}

DevJobForm::~DevJobForm() = default;

bool DevJobForm::ItemChange(uint32_t id, FormValue& value, int32_t) {
    if (id != kAddressListId) return false;
    chosen_.clear();
    FormSelectList* rows = value.GetSelectList();
    for (size_t i = 0; rows && i < addresses_.size(); ++i)
        if (rows->IsSelected(static_cast<int32_t>(i))) chosen_.push_back(addresses_[i]);
    return true;
}

bool DevJobForm::Action(uint32_t id) {
    if (id == kStartId && !running_) {
        Hide();
        progress_.reset(CreateProgressForm(this, kind_.progressCaption));
        index_ = 0;
        running_ = 1;
    } else if (id == 2) {
        // Failures before the stop stay reported: the launcher still shows its error dialog.
        if (running_) {
            running_ = 0;
            logger_->LogMsg(5, "Operation Aborted");
        }
        Close();
    }
    return true;
}

void DevJobForm::OnTimer() {
    if (!running_) return;
    const int32_t count = static_cast<int32_t>(chosen_.size());
    if (index_ >= count) {
        running_ = 0;
        progress_->Done();
        return;
    }
    const int32_t address = chosen_[index_];
    StatusText result = kind_.step(net_, address);
    if (result.code == kDevRequestDone) {
        logger_->LogMsg(5, kind_.successFormat, address);
    } else {
        error_ = 1;
        logger_->LogMsg(0, "%s", result.text);
    }
    progress_->Progress(index_ + 1, count);
    ++index_;
}

bool RunDevResetForm(Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& addresses) {
    return RunJobForm<DevResetForm>(parent, logger, net, addresses);
}

bool RunClearNVForm(Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& addresses) {
    return RunJobForm<ClearNVForm>(parent, logger, net, addresses);
}
