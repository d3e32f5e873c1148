#pragma once
// The upload's first step in a dialog of its own: each chosen device is asked for its family and
// firmware, one address per 50 ms tick, the request waiting on a worker thread, so the window keeps
// drawing and "Stop" ends the step: the requests leave through the dialog's own line, which sends
// nothing after it. The status says which address is being asked.

#include <cstdint>
#include <functional>
#include <vector>

#include "device_access/StoppableNet.h"
#include "forms/forms_src/BackgroundCall.h"
#include "forms/forms_src/Form.h"

class PreConfigForm : public Form {
public:
    // `ask` asks one address over the line it is handed (`net` behind a stop); it runs on a worker
    // thread, one call at a time, one per tick.
    PreConfigForm(Form* parent, ovNet* net, std::vector<int32_t> addresses,
                  std::function<void(ovNet*, int32_t)> ask);
    ~PreConfigForm() override;

    bool Action(uint32_t id) override;
    void OnTimer() override;

    // True when every address was asked and the user did not stop: a stop while the last one is
    // asked still ends the upload.
    bool Finished() const { return !stopped_ && next_ >= addresses_.size(); }

private:
    StoppableNet net_;
    std::vector<int32_t> addresses_;
    std::function<void(ovNet*, int32_t)> ask_;
    size_t next_ = 0;
    BackgroundCall wire_;
    bool stopAsked_ = false;
    bool stopped_ = false;
};
