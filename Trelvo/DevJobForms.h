#pragma once
// The per-device job dialogs: the user chooses addresses and starts; the dialog hides, the progress
// dialog shows, and every 50 ms tick sends the job's request to one chosen address.

#include <memory>
#include <vector>

#include "Trelvo/AppMsgLogger.h"
#include "Trelvo/ProgressForm.h"
#include "device_access/ovNet.h"
#include "forms/forms_src/Form.h"
#include "tools/tools_src/StatusText.h"

// What one job dialog does.
struct DevJobKind {
    uint32_t dialogId;
    const char* progressCaption;
    // The request for one device.
    StatusText (*step)(ovNet* net, int32_t address);
    // The line logged for a device that accepted, with its address.
    const char* successFormat;
};

extern const DevJobKind kDevResetJob;
extern const DevJobKind kClearNVJob;

class DevJobForm : public Form, public ErrorHandler {
public:
    DevJobForm(const DevJobKind& kind, Form* parent, AppMsgLogger* logger, ovNet* net,
               std::vector<int32_t> addresses);
    ~DevJobForm() override;

    bool Action(uint32_t id) override;
    bool ItemChange(uint32_t id, FormValue& value, int32_t index) override;
    void OnTimer() override;

    bool Failed() const { return error_ != 0; }
    const std::vector<int32_t>& Chosen() const { return chosen_; }

private:
    const DevJobKind& kind_;
    AppMsgLogger* logger_;
    ovNet* net_;
    std::vector<int32_t> addresses_;
    uint8_t running_ = 0;
    int32_t index_ = 9999;
    std::vector<int32_t> chosen_;
    std::unique_ptr<ProgressForm> progress_;
    uint8_t error_ = 0;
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
