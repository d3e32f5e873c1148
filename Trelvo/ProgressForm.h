#pragma once
// The progress dialog of a device job, and the progress interface through which a job reports.

#include <atomic>
#include <cstdint>

#include "device_access/AsyncProgressMonitor.h"
#include "forms/forms_src/BackgroundCall.h"
#include "forms/forms_src/Form.h"
#include "tools/tools_src/StatusText.h"

// Reports may come from any thread: each becomes a user message that the GUI thread shows.
class ProgressForm : public Form, public AsyncProgressMonitor, public ErrorHandler {
public:
    ProgressForm(Form* parentJob, const char* caption);
    ~ProgressForm() override;

    bool Action(uint32_t id) override;
    void UserMessage(uint32_t wParam, int32_t lParam) override;

    void Progress(int32_t done, int32_t total) override;
    void Error(const char* text, int32_t done, int32_t total) override;
    void Done() override;

    // "Stop" was taken while a device is being waited for: the button greys and the status says so
    // until the job ends.
    void ShowStopping();

private:
    Form* parentJob_;
    std::atomic<int32_t> done_{0};
    std::atomic<int32_t> total_{0};
    uint8_t errorShown_ = 0;
    bool stopping_ = false;
};

// A scan or progress dialog whose "Stop" was taken while a device is being waited for: its status
// (1196) says so and the button (2) greys until the answer (or its time-out) ends the job.
void ShowStopping(Form& dialog);

// "Stop" in a dialog that sends one request per tick: it closes at once, or, with a request on the
// wire, shows that it stops and sets `stopAsked` for the request's completion to close it.
void StopNowOrAfterTheAnswer(Form& dialog, const BackgroundCall& wire, bool* stopAsked);

// Opens the progress dialog as a child of the job dialog; the caller owns it.
ProgressForm* CreateProgressForm(Form* parentJob, const char* caption);
