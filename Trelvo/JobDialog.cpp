/*
 * Carries a job over the chosen addresses one device at a time. FillAddressRows or
 * ChooseSelectedRows settles chosen_, StartJob sets index_ to 0, and each StepEachDevice call then
 * handles the device at index_. Requests reach the worker through SendOnWire, whose completion
 * logs the outcome and moves index_ on. A stop during a request only sets stopAsked_; the
 * completion then calls AbortJob a second time to do the rest.
 */
#include "Trelvo/JobDialog.h"

#include "Trelvo/JobTemplates.h"
#include "Trelvo/MainTemplates.h"
#include "device_access/AddressList.h"
#include "device_access/DeviceProtocol.h"
#include "tools/tools_src/TextBasics.h"

// The comma expression registers both template sets before the Form base receives dialogId. Bases
// are built before the constructor body runs, so registering there would come too late.
JobDialog::JobDialog(uint32_t dialogId, const ItemDef* const* itemDefs, Form* parent, AppMsgLogger* logger,
                     ovNet* net, std::vector<int32_t> addresses, JobWords words)
    : Form((RegisterUploadTemplates(), RegisterJobTemplates(), dialogId), itemDefs, parent, true),
      logger_(logger),
      net_(&line_),
      addresses_(std::move(addresses)),
      words_(words),
      line_(net) {}

JobDialog::~JobDialog() = default;

void JobDialog::FillAddressRows(const char* rowFormat, bool selectAll) {
    ClearItem(kJobAddressListId, -3);
    for (size_t i = 0; i < addresses_.size(); ++i) {
        char row[24];
        FormatText(row, sizeof row, rowFormat, addresses_[i]);
        SetItemText(kJobAddressListId, row, -2);
        if (selectAll) SetItemInt(kJobAddressListId, static_cast<int32_t>(i), -1);
    }
    chosen_ = addresses_;
}

void JobDialog::ChooseSelectedRows(FormValue& rows) {
    chosen_.clear();
    FormSelectList* selected = rows.GetSelectList();
    // Row i stands for addresses_[i] because FillAddressRows adds rows in that order. With
    // addresses 3, 5, 9 and rows 0 and 2 selected, chosen_ becomes 3, 9. A null list leaves it
    // empty.
    for (size_t i = 0; selected && i < addresses_.size(); ++i)
        if (selected->IsSelected(static_cast<int32_t>(i))) chosen_.push_back(addresses_[i]);
}

void JobDialog::StartJob(const char* progressCaption) {
    if (running_ || wire_.Busy()) return;
    Hide();
    progress_.reset(CreateProgressForm(this, progressCaption));
    // The first device may take its whole time-out: the dialog says that the job runs meanwhile.
    progress_->Progress(0, static_cast<int32_t>(chosen_.size()));
    index_ = 0;
    running_ = 1;
}

void JobDialog::AbortJob() {
    // Comes before the busy check so that a call still running on the worker sends no further
    // request of its own.
    line_.Stop();
    if (wire_.Busy()) {
        stopAsked_ = true;
        if (progress_) progress_->ShowStopping();
        return;
    }
    if (running_) {
        running_ = 0;
        error_ = 0;
        logger_->LogMsg(5, "Operation Aborted");
        LogDevicesNotReached("Stopped");
    }
    Close();
}

void JobDialog::FinishJob() {
    running_ = 0;
    if (progress_) progress_->Done();
}

void JobDialog::LogFailure(const char* text) {
    error_ = 1;
    logger_->LogMsg(0, "%s", text);
}

void JobDialog::LogDeviceFailure(int32_t address, const std::string& cause) {
    error_ = 1;
    char line[600];
    FormatText(line, sizeof line, words_.failure, address);
    logger_->LogMsg(0, "%s: %s", line, cause.c_str());
}

void JobDialog::LogDevicesNotReached(const char* stoppedBy) {
    if (index_ < 0 || index_ >= static_cast<int32_t>(chosen_.size())) return;
    const std::vector<int32_t> left(chosen_.begin() + index_, chosen_.end());
    logger_->LogMsg(5, "%s before dev %s: %s", stoppedBy, AddressListText(left).c_str(), words_.undone);
}

bool JobDialog::SendOnWire(std::function<void()> request, std::function<void()> done) {
    if (wire_.Busy()) return false;
    // The line's counters run on from call to call, so their values at the start are kept: 7 at
    // the start and 9 in the completion mean that this call sent 2.
    sentAtStart_ = line_.RequestsSent();
    keptBackAtStart_ = line_.RequestsKeptBack();
    return wire_.Start(std::move(request), [this, done = std::move(done)] {
        // Must run before AbortJob: it logs the answered device and raises index_, and AbortJob
        // lists what is left from index_ on.
        done();
        if (stopAsked_) AbortJob();
    });
}

void JobDialog::AskOnWire(std::vector<uint32_t> buttons, std::function<void()> request,
                          std::function<void()> done) {
    for (uint32_t id : buttons) EnableItem(id, false, -1);
    SendOnWire(std::move(request), [this, buttons, done = std::move(done)] {
        for (uint32_t id : buttons) EnableItem(id, true, -1);
        if (!stopAsked_) done();
    });
}

void JobDialog::StepEachDevice(std::function<StatusText(int32_t address)> step, const char* successFormat) {
    if (!running_ || wire_.Busy()) return;
    const int32_t count = static_cast<int32_t>(chosen_.size());
    // The job ends on the call after the last device, or on the first call when nothing was
    // chosen.
    if (index_ >= count) return FinishJob();
    const int32_t address = chosen_[static_cast<size_t>(index_)];
    // Shared by both lambdas because it must outlive this function: the worker fills it and the
    // completion reads it later.
    auto result = std::make_shared<StatusText>();
    SendOnWire([step = std::move(step), address, result] { *result = step(address); },
               [this, address, result, successFormat, count] {
                   // Stopped before its request went out: the device is among those not reached.
                   if (CallStoppedUnsent()) return;
                   if (result->code == kRTDone) {
                       logger_->LogMsg(5, successFormat, address);
                   } else {
                       LogDeviceFailure(address, FailureCause(*result));
                   }
                   progress_->Progress(index_ + 1, count);
                   ++index_;
               });
}
