/*
 * Runs simple one-request jobs on a list of devices, with everything that differs between jobs
 * held in a DevJobKind table entry. The form passes the dialog id and words to JobDialog, starts
 * the job under the entry's caption, and on each timer tick hands the entry's request to
 * StepEachDevice. A new job of this sort needs a step function, an entry and a small subclass.
 */
#include "Trelvo/DevJobForms.h"

#include "Trelvo/MainTemplates.h"
#include "device_access/DeviceProtocol.h"

namespace {

constexpr uint32_t kStartId = 1112;

StatusText ResetStep(ovNet* net, int32_t address) {
    return DeviceReset(net, address);
}
StatusText ClearNVStep(ovNet* net, int32_t address) {
    return ClearNV(net, address);
}

}  // namespace

const DevJobKind kDevResetJob = {kDevResetDialogId,
                                 "Reset Device",
                                 ResetStep,
                                 "Successfully reset dev(%d)",
                                 {"Could not reset dev(%d)", "not reset"}};
const DevJobKind kClearNVJob = {kClearNVDialogId,
                                "Reset Non-Volatiles To Defaults",
                                ClearNVStep,
                                "Successfully Reset NV on dev(%d)",
                                {"Could not reset NV on dev(%d)", "NV not reset"}};

// `kind` is kept by reference, so it must outlive the form; the two entries above last as long as
// the process.
DevJobForm::DevJobForm(const DevJobKind& kind, Form* parent, AppMsgLogger* logger, ovNet* net,
                       std::vector<int32_t> addresses)
    : JobDialog(kind.dialogId, nullptr, parent, logger, net, std::move(addresses), kind.words), kind_(kind) {
    FillAddressRows("%03d", true);
}

bool DevJobForm::ItemChange(uint32_t id, FormValue& value, int32_t) {
    if (id != kJobAddressListId) return false;
    ChooseSelectedRows(value);
    return true;
}

bool DevJobForm::Action(uint32_t id) {
    if (id == kStartId) {
        StartJob(kind_.progressCaption);
    } else if (id == 2) {
        AbortJob();
    }
    return true;
}

void DevJobForm::OnTimer() {
    // The step and the net are captured by value, so the callable does not depend on the form.
    StepEachDevice([step = kind_.step, net = net_](int32_t address) { return step(net, address); },
                   kind_.successFormat);
}

bool RunDevResetForm(Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& addresses) {
    return RunJobDialog<DevResetForm>(parent, logger, net, addresses);
}

bool RunClearNVForm(Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& addresses) {
    return RunJobDialog<ClearNVForm>(parent, logger, net, addresses);
}
