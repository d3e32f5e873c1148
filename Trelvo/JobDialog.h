#pragma once
// What the non-volatile, clock and Modbus-parameter job dialogs share: the address rows and the
// chosen addresses, the start that hides the dialog behind the progress dialog, the user's stop, and
// the failure flag the launcher reads afterwards.

#include <functional>
#include <memory>
#include <vector>

#include "Trelvo/AppMsgLogger.h"
#include "Trelvo/ProgressForm.h"
#include "device_access/ovNet.h"
#include "forms/forms_src/Form.h"
#include "tools/tools_src/StatusText.h"

inline constexpr uint32_t kJobAddressListId = 1004;

class JobDialog : public Form, public ErrorHandler {
public:
    JobDialog(uint32_t dialogId, const ItemDef* const* itemDefs, Form* parent, AppMsgLogger* logger,
              ovNet* net, std::vector<int32_t> addresses);
    ~JobDialog() override;

    bool Failed() const { return error_ != 0; }
    bool Running() const { return running_ != 0; }

protected:
    // One row per address (`rowFormat` with the address), each selected when `selectAll`; every address
    // is chosen.
    void FillAddressRows(const char* rowFormat, bool selectAll);
    // The chosen addresses become those of the rows selected in `rows`, in row order.
    void ChooseSelectedRows(FormValue& rows);
    // Hides the dialog, opens the progress dialog and starts at the first chosen address.
    void StartJob(const char* progressCaption);
    // The user's stop or cancel: logs "Operation Aborted" while running and closes. Failures that
    // happened before it stay reported.
    void AbortJob();
    // The progress dialog's Done (which closes both dialogs) and the end of running.
    void FinishJob();
    // A failed device: the error flag and the text at level 0.
    void LogFailure(const char* text);
    // One tick of a job with one request per device: ends after the last chosen address; otherwise
    // runs `step` on the next one, logs `successFormat` with the address or the failure, and reports
    // the progress.
    void StepEachDevice(const std::function<StatusText(int32_t address)>& step, const char* successFormat);

    AppMsgLogger* logger_;
    ovNet* net_;
    std::vector<int32_t> addresses_;
    uint8_t running_ = 0;
    int32_t index_ = 9999;
    std::vector<int32_t> chosen_;
    std::unique_ptr<ProgressForm> progress_;
    uint8_t error_ = 0;
};

// Creates the job dialog with these arguments, runs it modally and deletes it; true when no device
// failed.
template <typename JobForm>
bool RunJobDialog(Form* parent, AppMsgLogger* logger, ovNet* net, const std::vector<int32_t>& addresses) {
    auto form = std::make_unique<JobForm>(parent, logger, net, addresses);
    form->Show();
    form->RunModal();
    return !form->Failed();
}
