/*
 * Runs a device job only for a non-empty address list; a returned true means that the job ran,
 * even when the failure dialog was shown.
 */
#include "Trelvo/JobLauncher.h"

#include "common_dlgs/ErrorDialog.h"

bool LaunchDeviceJob(Form* mainForm, AppMsgLogger* logger, ovNet* net, const LauncherTexts& texts,
                     const RunJobFn& run, const std::vector<int32_t>& addresses) {
    if (addresses.empty()) {
        showErrorDialog("Error", texts.emptyText, mainForm);
        logger->LogMsg(0, "No valid device address specified.");
        return false;
    }
    if (!run(mainForm, logger, net, addresses)) showErrorDialog("Error", texts.failureText, mainForm);
    return true;
}
