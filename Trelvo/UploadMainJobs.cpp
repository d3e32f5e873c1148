// The main dialog's launchers of the non-volatile, clock and Modbus-parameter jobs.

#include "Trelvo/DateTimeForm.h"
#include "Trelvo/NVCapture.h"
#include "Trelvo/NVJobForms.h"
#include "Trelvo/SetBaudRate.h"
#include "Trelvo/UploadMainForm.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// As with the reset texts: first the answer to a list without a device, then the one to a run with
// errors.
constexpr LauncherTexts kReadNVTexts = {"ReadNV Device failed - No valid device address specified.",
                                        "ReadNV Device Completed With Error(s)."};
constexpr LauncherTexts kWriteNVTexts = {"WriteNV Device failed - No valid device address specified.",
                                         "WriteNV Device Completed With Error(s)."};
constexpr LauncherTexts kClockTexts = {"SetClock failed - No valid device address specified.",
                                       "Set Time and Date Completed With Error(s)."};
constexpr LauncherTexts kModbusTexts = {"Set Modbus Parameter failed - No valid device address specified.",
                                        "Set Modbus Parameter Completed With Error(s)."};

}  // namespace

// The result is held back so that the write button is refreshed after every run, also a failed or
// refused one, since a read may have changed the capture.
bool UPLOADMainForm::ReadNV() {
    const bool ran = LaunchJob(kReadNVTexts, RunReadNVForm);
    ShowCapturedNV();
    return ran;
}

bool UPLOADMainForm::WriteNV() {
    // A lambda is used in place of a plain function because the form needs programFile_ and may
    // change it.
    auto run = [this](Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& chosen) {
        auto form = std::make_unique<WriteNVForm>(parent, logger, net, programFile_, chosen);
        form->Show();
        form->RunModal();
        // Taken over before the form is destroyed and whether or not the job failed, so the next
        // write starts with the same file.
        CopyText(programFile_, form->ProgramFile());
        return !form->Failed();
    };
    return LaunchJob(kWriteNVTexts, run);
}

bool UPLOADMainForm::SetClock() {
    return LaunchJob(kClockTexts, RunDateTimeForm);
}

bool UPLOADMainForm::SetModbusParameters() {
    return LaunchJob(kModbusTexts, RunSetBaudRate);
}

// An empty text leaves the button's present label alone.
void UPLOADMainForm::ShowCapturedNV() {
    const std::string text = CapturedNVButtonText();
    if (!text.empty()) SetItemText(kIdWriteNV, text.c_str(), -1);
}
