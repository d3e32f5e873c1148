/*
 * Asks one device after another on a worker thread, driven by the form's timer. OnTimer starts a
 * request only when none is running, and the completion callback moves next_ on, so progress
 * follows finished requests.
 */
#include "Trelvo/PreConfigForm.h"

#include "Trelvo/MainTemplates.h"
#include "Trelvo/ProgressForm.h"
#include "tools/tools_src/TextBasics.h"

PreConfigForm::PreConfigForm(Form* parent, ovNet* net, std::vector<int32_t> addresses,
                             std::function<void(ovNet*, int32_t)> ask)
    : Form((RegisterUploadTemplates(), kProgressDialogId), ProgressDialogItemDefs(), parent, true),
      net_(net),
      addresses_(std::move(addresses)),
      ask_(std::move(ask)) {
    SetItemText(0, "Program Upload", -1);
    SetItemFloat(1003, 0, -1);
}

PreConfigForm::~PreConfigForm() {
    // The worker uses net_, which must outlive the request.
    wire_.WaitForReturn();
}

bool PreConfigForm::Action(uint32_t id) {
    if (id != 2) return true;
    stopped_ = true;
    net_.Stop();
    StopNowOrAfterTheAnswer(*this, wire_, &stopAsked_);
    return true;
}

void PreConfigForm::OnTimer() {
    if (wire_.Busy()) return;
    // An empty list closes here on the first tick, before the division by its size below.
    if (Finished()) {
        Close();
        return;
    }
    const int32_t address = addresses_[next_];
    char status[96];
    FormatText(status, sizeof status, "Asking device(%d)   %d of %d ...", address,
               static_cast<int32_t>(next_ + 1), static_cast<int32_t>(addresses_.size()));
    SetItemText(1196, status, -1);
    // Counts the devices already asked: while the third of four is asked, the bar shows 2 * 100 /
    // 4 = 50.
    SetItemFloat(1003, static_cast<double>(next_ * 100 / addresses_.size()), -1);
    wire_.Start([ask = ask_, net = &net_, address] { ask(net, address); },
                [this] {
                    ++next_;
                    if (stopAsked_) Close();
                });
}
