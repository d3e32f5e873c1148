#pragma once
// The per-device job dialogs: the user chooses addresses and starts; the dialog hides, the progress
// dialog shows, and every 50 ms tick sends the job's request to one chosen address.

#include <vector>

#include "Trelvo/JobDialog.h"

// What one job dialog does.
struct DevJobKind {
    uint32_t dialogId;
    const char* progressCaption;
    // The request for one device.
    StatusText (*step)(ovNet* net, int32_t address);
    // The line logged for a device that accepted, with its address.
    const char* successFormat;
    JobWords words;
};

extern const DevJobKind kDevResetJob;
extern const DevJobKind kClearNVJob;

class DevJobForm : public JobDialog {
public:
    DevJobForm(const DevJobKind& kind, Form* parent, AppMsgLogger* logger, ovNet* net,
               std::vector<int32_t> addresses);

    bool Action(uint32_t id) override;
    bool ItemChange(uint32_t id, FormValue& value, int32_t index) override;
    void OnTimer() override;

private:
    const DevJobKind& kind_;
};

class DevResetForm : public DevJobForm {
public:
    DevResetForm(Form* parent, AppMsgLogger* logger, ovNet* net, std::vector<int32_t> addresses)
        : DevJobForm(kDevResetJob, parent, logger, net, std::move(addresses)) {}
};

class ClearNVForm : public DevJobForm {
public:
    ClearNVForm(Form* parent, AppMsgLogger* logger, ovNet* net, std::vector<int32_t> addresses)
        : DevJobForm(kClearNVJob, parent, logger, net, std::move(addresses)) {}
};

// Create, run and delete the job dialog; true when no device failed.
bool RunDevResetForm(Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& addresses);
bool RunClearNVForm(Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& addresses);
