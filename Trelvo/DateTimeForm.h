#pragma once
// The device clock job: one date and time picked in the dialog goes to the clocks of the chosen
// devices; with a single device its clock can be read into the dialog.

#include <vector>

#include "Trelvo/JobDialog.h"
#include "tools/tools_src/FileTime.h"

class DateTimeForm : public JobDialog {
public:
    DateTimeForm(Form* parent, AppMsgLogger* logger, ovNet* net, std::vector<int32_t> addresses);

    bool Action(uint32_t id) override;
    bool ItemChange(uint32_t id, FormValue& value, int32_t index) override;
    void OnTimer() override;

    const SYSTEMTIME& TimeToWrite() const { return time_; }

private:
    void ReadDeviceClock();
    // The device's answer to "Read Device Clock"; `status` tells whether it read.
    void ShowDeviceClock(const StatusText& status, SYSTEMTIME read);
    // After a clock that could not be read: the dialog shows no time, and none can be applied, until
    // a time is read again.
    void ShowNoTime();
    void ShowTime();
    void Apply();

    SYSTEMTIME time_{};
};

// True when no device failed.
bool RunDateTimeForm(Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& addresses);
