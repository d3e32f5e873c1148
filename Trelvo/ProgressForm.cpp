/*
 * Shows the progress of a device job in a dialog. Progress, Error and Done only store what they
 * are told and post message 0, 1 or 2; UserMessage then changes the controls. At the end of the
 * job or on a button press, the parent job gets Action(2) before the dialog closes.
 */
#include "Trelvo/ProgressForm.h"

#include "Trelvo/MainTemplates.h"
#include "tools/tools_src/TextBasics.h"

// The comma expression registers the templates before the base class receives the dialog id.
ProgressForm::ProgressForm(Form* parentJob, const char* caption)
    : Form((RegisterUploadTemplates(), kProgressDialogId), ProgressDialogItemDefs(), parentJob, true),
      parentJob_(parentJob) {
    SetItemText(0, caption, -1);
    SetItemFloat(1003, 0, -1);
}

ProgressForm::~ProgressForm() {
    Close();
}

ProgressForm* CreateProgressForm(Form* parentJob, const char* caption) {
    return new ProgressForm(parentJob, caption);
}

void ProgressForm::Progress(int32_t done, int32_t total) {
    done_ = done;
    total_ = total;
    PostUserMessage(0, 0);
}

void ProgressForm::Error(const char* text, int32_t done, int32_t total) {
    SetError("Error:%s, Uploading page %d of %d.", text, done, total);
    PostUserMessage(1, 0);
}

void ProgressForm::Done() {
    PostUserMessage(2, 0);
}

void ProgressForm::UserMessage(uint32_t wParam, int32_t) {
    switch (wParam) {
        case 0: {
            int32_t done = done_, total = total_;
            char status[64];
            if (done != 0 && total != 0) {
                FormatText(status, sizeof status, "Dev %d of %d", done, total);
                // Multiplied before dividing, as integers: 3 of 8 gives 300 / 8 = 37, while 3 / 8
                // would give 0.
                SetItemFloat(1003, done * 100 / total, -1);
            } else {
                CopyText(status, "Progressing...");
                SetItemFloat(1003, 0, -1);
            }
            // After ShowStopping the bar still moves, but the stopping text stays.
            if (!stopping_) SetItemText(1196, status, -1);
            break;
        }
        case 1:
            errorShown_ = 1;
            // The error replaces the progress display, and the dialog stays open until button 1025
            // or 2 is pressed.
            ShowItem(1033, false, -1);
            ShowItem(1003, false, -1);
            SetItemText(1196, ErrorText(), -1);
            ShowItem(1025, true, -1);
            break;
        case 2:
            parentJob_->Action(2);
            Close();
            break;
        default:
            break;
    }
}

void ShowStopping(Form& dialog) {
    dialog.SetItemText(1196, "Stopping: waiting for the device's answer ...", -1);
    dialog.EnableItem(2, false, -1);
}

void StopNowOrAfterTheAnswer(Form& dialog, const BackgroundCall& wire, bool* stopAsked) {
    if (!wire.Busy()) return dialog.Close();
    *stopAsked = true;
    ShowStopping(dialog);
}

void ProgressForm::ShowStopping() {
    stopping_ = true;
    ::ShowStopping(*this);
}

bool ProgressForm::Action(uint32_t id) {
    if (id == 2 || id == 1025) {
        parentJob_->Action(2);
        Close();
    }
    return true;
}
