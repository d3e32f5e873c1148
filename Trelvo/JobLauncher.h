#pragma once
// The launcher part of every per-device job of the main dialog: refuse an empty address list, run
// the job dialog, report failed devices.

#include <functional>
#include <vector>

#include "Trelvo/AppMsgLogger.h"
#include "device_access/ovNet.h"
#include "forms/forms_src/Form.h"

struct LauncherTexts {
    const char* emptyText;
    const char* failureText;
};

// Runs a job dialog; true when no device failed.
using RunJobFn = std::function<bool(Form*, AppMsgLogger*, ovNet*, const std::vector<int32_t>&)>;

// Shows the empty-list text (and logs the reason) for no addresses and returns false; otherwise runs
// the job, shows the failure text when a device failed and returns true.
bool LaunchDeviceJob(Form* mainForm, AppMsgLogger* logger, ovNet* net, const LauncherTexts& texts,
                     const RunJobFn& run, const std::vector<int32_t>& addresses);
