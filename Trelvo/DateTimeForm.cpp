/*
 * Lets the user settle on one date and time and writes it to the clocks of the chosen devices. The
 * time lives in `time_`, which is filled from the computer's clock, from a single device's clock
 * or from the two pickers, and ShowTime copies it back to the controls. Apply checks the year and
 * starts the job; from then on OnTimer passes the same value to each device through
 * StepEachDevice. A device clock that cannot be read blocks Apply until a time is shown again.
 */
#include "Trelvo/DateTimeForm.h"

#include <memory>

#include "Trelvo/JobTemplates.h"
#include "common_dlgs/ErrorDialog.h"
#include "device_access/DeviceProtocol.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kApplyId = 3;
constexpr uint32_t kReadDeviceId = 4;
constexpr uint32_t kReadComputerId = 5;
constexpr uint32_t kTimeId = 1422;
constexpr uint32_t kCalendarId = 1424;
constexpr char kTimeFormat[] = "HH:mm:ss";
// The inner quotes make the dashes literal text in the picker's format, so no digits are shown.
constexpr char kNoTimeFormat[] = "'--:--:--'";
// The device keeps the year in two BCD digits after 2000.
constexpr uint16_t kFirstDeviceYear = 2000;
constexpr uint16_t kLastDeviceYear = 2099;

// What a device clock can hold: BCD digits decode to these ranges only when the reply was a clock.
bool IsDeviceClock(const SYSTEMTIME& t) {
    return t.wYear <= 99 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= 31 && t.wHour <= 23 &&
           t.wMinute <= 59 && t.wSecond <= 59 && t.wDayOfWeek <= 6;
}

}  // namespace

DateTimeForm::DateTimeForm(Form* parent, AppMsgLogger* logger, ovNet* net, std::vector<int32_t> addresses)
    : JobDialog(kDateTimeDialogId, nullptr, parent, logger, net, std::move(addresses),
                {"Could not set the clock on dev(%d)", "clock not set"}) {
    // Starting from the computer's time gives Apply a complete value even if the user touches
    // neither picker.
    GetLocalTimeNow(&time_);
    if (addresses_.size() <= 1) {
        EnableItem(kReadDeviceId, true, -1);
    } else {
        EnableItem(kReadDeviceId, false, -1);
        SetItemText(kApplyId, "Write Device Clocks", -1);
    }
    FillAddressRows("dev(%d)", true);
    SetItemFont(kTimeId, "arial", 200, 0, -1);
    ShowTime();
}

// Each picker delivers a whole file time, but only its own half is taken over. Picking day 9 in
// the calendar while `time_` holds 14:30:00 changes the date and keeps 14:30:00. A value that does
// not convert changes nothing.
bool DateTimeForm::ItemChange(uint32_t id, FormValue& value, int32_t) {
    SYSTEMTIME picked{};
    switch (id) {
        case kJobAddressListId:
            ChooseSelectedRows(value);
            return true;
        case kCalendarId:
            if (FileTimeToSystemTime(static_cast<uint64_t>(value.GetInt64()), &picked)) {
                time_.wYear = picked.wYear;
                time_.wMonth = picked.wMonth;
                time_.wDayOfWeek = picked.wDayOfWeek;
                time_.wDay = picked.wDay;
            }
            return true;
        case kTimeId:
            if (FileTimeToSystemTime(static_cast<uint64_t>(value.GetInt64()), &picked)) {
                time_.wHour = picked.wHour;
                time_.wMinute = picked.wMinute;
                time_.wSecond = picked.wSecond;
            }
            return true;
        default:
            return false;
    }
}

bool DateTimeForm::Action(uint32_t id) {
    switch (id) {
        case 2:
            AbortJob();
            break;
        case kApplyId:
            Apply();
            break;
        case kReadDeviceId:
            if (addresses_.size() == 1) {
                ReadDeviceClock();
                break;
            }
            // Without exactly one address there is no single clock to read, so the request is
            // answered with the computer's time.
            [[fallthrough]];
        case kReadComputerId:
            GetLocalTimeNow(&time_);
            ShowTime();
            break;
        default:
            break;
    }
    return true;
}

void DateTimeForm::Apply() {
    // Both limits are included: 2000 and 2099 pass, 1999 and 2100 are refused. Checking before the
    // job starts means that no device is written with such a year.
    if (time_.wYear < kFirstDeviceYear || time_.wYear > kLastDeviceYear) {
        char text[160];
        FormatText(text, sizeof text,
                   "The device clocks hold the years %u to %u: %u cannot be set. Pick a date in those years.",
                   kFirstDeviceYear, kLastDeviceYear, time_.wYear);
        showErrorDialog("Error", text, this);
        return;
    }
    StartJob("Set Device Clock");
}

void DateTimeForm::ReadDeviceClock() {
    struct Answer {
        StatusText status;
        SYSTEMTIME read{};
    };
    // Shared by the request and the callback that shows the result, so it stays alive until both
    // are gone. The request captures the net, the address and this answer, not the dialog.
    auto answer = std::make_shared<Answer>();
    answer->read = time_;
    AskOnWire(
        {kApplyId, kReadDeviceId, kReadComputerId},
        [net = net_, address = addresses_[0], answer] {
            answer->status = DevReadRTC(net, address, &answer->read);
        },
        [this, answer] { ShowDeviceClock(answer->status, answer->read); });
}

// The year is still the device's two digits here, which is what IsDeviceClock expects: 24 passes
// the check and becomes 2024 afterwards. Adding 2000 first would make every reply fail. `time_` is
// replaced only after both checks pass.
void DateTimeForm::ShowDeviceClock(const StatusText& status, SYSTEMTIME read) {
    const int32_t address = addresses_[0];
    char failure[400] = {};
    if (status.code != kRTDone) {
        FormatText(failure, sizeof failure, "The clock of dev(%d) was not read: %s", address,
                   FailureCause(status).c_str());
    } else if (!IsDeviceClock(read)) {
        FormatText(failure, sizeof failure,
                   "The clock of dev(%d) answered no valid date and time (%02u-%02u-%02u %02u:%02u:%02u).",
                   address, read.wYear, read.wMonth, read.wDay, read.wHour, read.wMinute, read.wSecond);
    }
    if (failure[0]) {
        logger_->LogMsg(0, "%s", failure);
        ShowNoTime();
        showErrorDialog(
            "Error", failure, this,
            "Press \"Read My Computer's Time\" for a time to write, or read the device clock again.");
        return;
    }
    read.wYear = static_cast<uint16_t>(read.wYear + kFirstDeviceYear);
    time_ = read;
    ShowTime();
}

// Disabling Apply matters because `time_` still holds the earlier time, which would otherwise be
// written although the dialog shows none. The button for the computer's time is left alone as a
// way out.
void DateTimeForm::ShowNoTime() {
    SetItemText(kTimeId, kNoTimeFormat, -1);
    EnableItem(kTimeId, false, -1);
    EnableItem(kCalendarId, false, -1);
    EnableItem(kApplyId, false, -1);
}

// Undoes ShowNoTime: the format has to be set again because the dashes may have replaced it, and
// the three controls are enabled. If `time_` does not convert to a file time, the controls stay as
// they were.
void DateTimeForm::ShowTime() {
    uint64_t fileTime = 0;
    if (!SystemTimeToFileTime(&time_, &fileTime)) return;
    SetItemInt64(kCalendarId, static_cast<int64_t>(fileTime), -1);
    SetItemInt64(kTimeId, static_cast<int64_t>(fileTime), -1);
    SetItemText(kTimeId, kTimeFormat, -1);
    EnableItem(kTimeId, true, -1);
    EnableItem(kCalendarId, true, -1);
    EnableItem(kApplyId, true, -1);
}

void DateTimeForm::OnTimer() {
    // Every device gets the time fixed in the dialog, not one that moves on while the job runs.
    StepEachDevice([net = net_, time = time_](int32_t address) { return DevWriteRTC(net, address, time); },
                   "Successfully set the clock on dev(%d)");
}

bool RunDateTimeForm(Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& addresses) {
    return RunJobDialog<DateTimeForm>(parent, logger, net, addresses);
}
