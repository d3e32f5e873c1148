#pragma once
// What the non-volatile, clock and Modbus-parameter job dialogs share: the address rows and the
// chosen addresses, the start that hides the dialog behind the progress dialog, the user's stop, and
// the failure flag the launcher reads afterwards. A job's requests go out on a worker thread, one at
// a time, so that the windows keep painting and "Stop" is taken while a device is being waited for.
// Every request of the job leaves through the dialog's own line (`net_`): after "Stop" nothing more
// goes out, also between the requests of one protocol call.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Trelvo/AppMsgLogger.h"
#include "Trelvo/ProgressForm.h"
#include "device_access/StoppableNet.h"
#include "device_access/ovNet.h"
#include "forms/forms_src/BackgroundCall.h"
#include "forms/forms_src/Form.h"
#include "tools/tools_src/StatusText.h"

inline constexpr uint32_t kJobAddressListId = 1004;

// How a job's log lines say what it did not do to a device, in a service engineer's words.
struct JobWords {
    // The failure of one device: "Could not reset dev(%d)", followed by ": " and the cause.
    const char* failure;
    // The devices a stop or an end of the job left: "not reset", after "Stopped before dev 4-6: ".
    const char* undone;
};

class JobDialog : public Form, public ErrorHandler {
public:
    JobDialog(uint32_t dialogId, const ItemDef* const* itemDefs, Form* parent, AppMsgLogger* logger,
              ovNet* net, std::vector<int32_t> addresses, JobWords words);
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
    // The user's stop or cancel. A request on the wire is answered (or times out) first, and what it
    // did is logged; then, while running, the failures so far are forgiven (no error dialog follows),
    // "Operation Aborted" is logged with the chosen devices not reached, and the dialog closes.
    void AbortJob();
    // The progress dialog's Done (which closes both dialogs) and the end of running.
    void FinishJob();
    // A failed device: the error flag and the text at level 0.
    void LogFailure(const char* text);
    // A failed device, its address and the cause in the job's words: "Could not reset dev(5): <cause>".
    void LogDeviceFailure(int32_t address, const std::string& cause);
    // The chosen devices from the index on, which the job did not reach: "Stopped before dev 4-6: not
    // reset"; nothing when there are none.
    void LogDevicesNotReached(const char* stoppedBy);
    // One tick of a job with one request per device: ends after the last chosen address; otherwise
    // sends `step` to the next one, then logs `successFormat` with the address or the failure and
    // reports the progress. `step` runs on the worker thread: it must not touch the dialog.
    void StepEachDevice(std::function<StatusText(int32_t address)> step, const char* successFormat);
    // Sends `request` on the worker thread; `done` runs on the window's thread once it has returned,
    // and a stop asked for meanwhile takes effect after it. False while a request is on the wire.
    bool SendOnWire(std::function<void()> request, std::function<void()> done);
    // A request outside the per-device run (a read whose answer the dialog shows): `buttons` are
    // greyed while it is on the wire; `done` is skipped when the user closed the dialog meanwhile.
    void AskOnWire(std::vector<uint32_t> buttons, std::function<void()> request, std::function<void()> done);
    bool OnWire() const { return wire_.Busy(); }
    // The user stopped while a request was on the wire: the job ends as aborted once it has returned.
    bool StopAsked() const { return stopAsked_; }
    // In a completion: the requests of the call that went out, and whether the stop kept one back (the
    // call's result then says "Stopped: not sent", which is no failure of the device).
    int32_t RequestsSentByCall() const { return line_.RequestsSent() - sentAtStart_; }
    bool CallCutByStop() const { return line_.RequestsKeptBack() > keptBackAtStart_; }
    // The call was stopped before any of its requests went out: the device was not reached.
    bool CallStoppedUnsent() const { return CallCutByStop() && RequestsSentByCall() == 0; }
    // For a dialog whose requests use what it owns: waits for the one on the wire before that goes.
    void WaitForWire() { wire_.WaitForReturn(); }

    AppMsgLogger* logger_;
    // The job's line: every request of the job goes through it.
    ovNet* net_;
    std::vector<int32_t> addresses_;
    uint8_t running_ = 0;
    int32_t index_ = 9999;
    std::vector<int32_t> chosen_;
    std::unique_ptr<ProgressForm> progress_;
    uint8_t error_ = 0;
    JobWords words_;

private:
    // Outlives the worker (the wire goes first), which may still use it.
    StoppableNet line_;
    int32_t sentAtStart_ = 0;
    int32_t keptBackAtStart_ = 0;
    BackgroundCall wire_;
    bool stopAsked_ = false;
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
