#pragma once
// The dialogs of the program upload: the device program and address choice, the program file
// choice and the page dialog that sends one page per timer tick.

#include <memory>
#include <vector>

#include "Trelvo/AppMsgLogger.h"
#include "Trelvo/UploadProject.h"
#include "device_access/OVProgrammer.h"
#include "device_access/StoppableNet.h"
#include "forms/forms_src/BackgroundCall.h"
#include "forms/forms_src/Form.h"
#include "project_model/PointAddress.h"
#include "tools/tools_src/StatusText.h"

class GetUploadsInfoForm : public Form, public ErrorHandler {
public:
    // The warnings of a program file's load go to `logger` (may be null).
    GetUploadsInfoForm(Form* parent, AppMsgLogger* logger, std::vector<int32_t> addresses,
                       const char* programFile, PointAddress chosenDevice);

    bool Action(uint32_t id) override;
    bool ItemChange(uint32_t id, FormValue& value, int32_t index) override;
    bool ItemSelect(uint32_t id, int32_t index, int32_t state) override;

    bool LoadUploadProject(const char** errorText);
    void FillDeviceList();

    bool Confirmed() const { return confirmed_ != 0; }
    const PointAddress& ChosenDevice() const { return chosenDevice_; }
    const std::vector<int32_t>& ChosenAddresses() const { return chosenAddresses_; }
    const char* ProgramFile() const { return programFile_; }

private:
    // No project: nothing to choose and nothing to start.
    void ShowNoProject();
    // The program file could not be loaded: no project, and the error dialog names the file.
    void ShowLoadError(const char* error);

    AppMsgLogger* logger_;
    std::vector<int32_t> addresses_;
    std::vector<UploadDeviceRow> devices_;
    char selectionText_[300] = {};
    uint8_t confirmed_ = 0;
    PointAddress chosenDevice_;
    std::vector<int32_t> chosenAddresses_;
    char programFile_[256] = {};
};

class GetProjectFileForm : public Form, public ErrorHandler {
public:
    GetProjectFileForm(Form* parent, AppMsgLogger* logger, const char* path);

    bool Action(uint32_t id) override;
    bool ItemChange(uint32_t id, FormValue& value, int32_t index) override;
    // Loads the file into a project of its own: the job's loaded project stays until "Load File".
    bool CheckProgramFile(const char** errorText);

    bool Confirmed() const { return confirmed_ != 0; }
    const char* Path() const { return path_; }

private:
    AppMsgLogger* logger_;
    uint8_t confirmed_ = 0;
    char path_[256] = {};
};

// Runs the program file dialog; true with `path` replaced when "Load File" was pressed.
bool SelectProgramFile(Form* parent, AppMsgLogger* logger, char (&path)[256]);

// One device's upload: the device is checked first, then one page goes out per tick. Each request
// waits on a worker thread, so the dialog keeps painting and "Abort" is taken while a page is on the
// wire; the upload then ends after that page's answer. The programmer's requests leave through `line`,
// which "Abort" stops: a page still in its pause never goes out.
class ProgForm : public Form, public ErrorHandler {
public:
    ProgForm(Form* parent, uint8_t* success, OVProgrammer* programmer, StoppableNet* line);
    ~ProgForm() override;

    bool Action(uint32_t id) override;
    void OnTimer() override;

    // Pages sent, the last one also when its reply did not come back.
    int32_t PagesSent() const { return pagesOnWire_; }
    // The user's "Abort" ended the upload before its last page was taken.
    bool Aborted() const { return aborted_; }

private:
    void CheckDevice();
    void SendPage();
    void PageSent(int32_t page, bool sent);
    // Success when every page was taken, else the abort the user asked for.
    void EndAfterAbort();
    // Ends the dialog: `success` or the error text set before.
    void Finish(bool success);

    uint8_t* success_;
    OVProgrammer* programmer_;
    StoppableNet* line_;
    int32_t currentPage_ = 0;
    int32_t pagesOnWire_ = 0;
    int32_t pageCount_ = 0;
    bool checked_ = false;
    bool closed_ = false;
    bool abortAsked_ = false;
    bool aborted_ = false;
    BackgroundCall wire_;
};
