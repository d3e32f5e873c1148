#include "Trelvo/ProgramUploadForms.h"

#include <memory>

#include "Trelvo/ProgramUploadTemplates.h"
#include "common_dlgs/ErrorDialog.h"
#include "device_access/DeviceProtocol.h"
#include "project_model/ProjectMgr.h"
#include "tools/tools_src/PathParts.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kCancelId = 2;

// "Cancel" and the start button end both choice dialogs; true when `id` was one of them.
bool CloseOnChoice(Form* form, uint32_t id, uint8_t* confirmed) {
    if (id != kCancelId && id != kIdUploadStart) return false;
    *confirmed = id == kIdUploadStart;
    form->Close();
    return true;
}

// A program file that did not read whole is not the file that was written: its devices and blocks may
// be others than its author's, so none of it is uploaded. Logs each damage the load found and gives
// the refusal to show; empty when the file read whole. The warnings name the file and the offset.
std::string RefuseDamagedFile(ProjectMgr* project, AppMsgLogger* logger) {
    const std::vector<std::string> damage = project->LoadDamage();
    if (damage.empty()) return "";
    if (logger)
        for (const std::string& warning : damage) logger->LogMsg(2, "%s", warning.c_str());
    return "Damaged program file, nothing was uploaded: " + damage.front() +
           ". Choose an undamaged copy of the program file";
}

}  // namespace

GetUploadsInfoForm::GetUploadsInfoForm(Form* parent, AppMsgLogger* logger, std::vector<int32_t> addresses,
                                       const char* programFile, PointAddress chosenDevice)
    : Form((RegisterProgramUploadTemplates(), kUploadsInfoDialogId), nullptr, parent, true),
      logger_(logger),
      addresses_(std::move(addresses)),
      chosenDevice_(chosenDevice) {
    ClearItem(kIdUploadAddresses, -3);
    for (size_t i = 0; i < addresses_.size(); ++i) {
        char row[16];
        FormatText(row, sizeof row, "  %03d", addresses_[i]);
        SetItemText(kIdUploadAddresses, row, -2);
        SetItemInt(kIdUploadAddresses, static_cast<int32_t>(i), -1);
    }
    chosenAddresses_ = addresses_;
    CopyText(programFile_, programFile);
    const char* error = nullptr;
    if (IsBlankText(programFile_)) {
        ShowNoProject();
    } else if (!LoadUploadProject(&error)) {
        ShowLoadError(error);
    } else {
        SetItemText(kIdProgramFileGroup, ProgramFileTitle(programFile_).c_str(), -1);
    }
}

void GetUploadsInfoForm::ShowLoadError(const char* error) {
    ShowNoProject();
    // The file may be one another job left (the non-volatile program text): say which it is.
    char text[700];
    FormatText(text, sizeof text, "%s: %s", programFile_, error);
    showErrorDialog("Error", text, this, "Choose a program file with \"Load Program File ...\".");
}

void GetUploadsInfoForm::ShowNoProject() {
    devices_.clear();
    ClearItem(kIdDeviceCombo, -3);
    EnableItem(kIdDeviceCombo, false, -1);
    EnableItem(kIdUploadStart, false, -1);
    SetItemText(kIdProgramFileGroup, "", -1);
}

bool GetUploadsInfoForm::LoadUploadProject(const char** errorText) {
    // Checked in a project of its own first: a file that does not load, or not whole, leaves nothing
    // half-loaded in the one the job uses.
    std::unique_ptr<ProjectMgr> trial(CreateProjectMgr());
    std::string error;
    if (!LoadProgramFileProject(programFile_, trial.get(), kLoadTexts, &error) ||
        !(error = RefuseDamagedFile(trial.get(), logger_)).empty() ||
        !LoadProgramFileProject(programFile_, UploadProjectMgr(), kLoadTexts, &error)) {
        SetError("%s", error.c_str());
        *errorText = ErrorHandler::ErrorText();
        return false;
    }
    // What else the load found (names a point address cannot tell apart, inputs from blocks that are not
    // there) is told once, as it happens.
    // The warnings quote the file's own names: the log makes each line fit to show.
    if (logger_) {
        for (const std::string& warning : trial->LoadWarnings()) logger_->LogMsg(2, "%s", warning.c_str());
        // What was left out of an older layout, or a name a path cannot choose, takes nothing from the
        // upload: information, as the tools' "note:", not a warning.
        for (const std::string& notice : trial->LoadNotices()) logger_->LogMsg(5, "%s", notice.c_str());
    }
    FillDeviceList();
    EnableItem(kIdDeviceCombo, true, -1);
    return true;
}

void GetUploadsInfoForm::FillDeviceList() {
    selectionText_[0] = 0;
    const PointAddress remembered = chosenDevice_;
    ClearItem(kIdDeviceCombo, -3);
    devices_ = ListUploadDevices(UploadProjectMgr());
    // The remembered device wins; else the first listed one is chosen.
    for (const UploadDeviceRow& row : devices_) {
        SetItemText(kIdDeviceCombo, row.label.c_str(), -2);
        if (row.device.Equals(remembered) || !selectionText_[0]) {
            chosenDevice_ = row.device;
            CopyText(selectionText_, row.label.c_str());
        }
    }
    if (selectionText_[0]) {
        SetItemText(kIdDeviceCombo, selectionText_, -1);
        EnableItem(kIdUploadStart, true, -1);
    } else {
        // A project without devices offers nothing: the device chosen in an earlier file is not its own.
        EnableItem(kIdUploadStart, false, -1);
    }
}

bool GetUploadsInfoForm::Action(uint32_t id) {
    if (CloseOnChoice(this, id, &confirmed_)) return true;
    switch (id) {
        case kIdLoadProgramFile: {
            char path[256];
            CopyText(path, programFile_);
            // A cancelled choice keeps the loaded project and its device list.
            if (!SelectProgramFile(this, logger_, path)) break;
            CopyText(programFile_, path);
            const char* error = nullptr;
            if (LoadUploadProject(&error)) {
                SetItemText(kIdProgramFileGroup, ProgramFileTitle(programFile_).c_str(), -1);
            } else {
                ShowLoadError(error);
            }
            break;
        }
        default:
            break;
    }
    return true;
}

bool GetUploadsInfoForm::ItemChange(uint32_t id, FormValue& value, int32_t index) {
    if (id == kIdUploadAddresses) {
        chosenAddresses_.clear();
        FormSelectList* rows = value.GetSelectList();
        for (size_t i = 0; rows && i < addresses_.size(); ++i)
            if (rows->IsSelected(static_cast<int32_t>(i))) chosenAddresses_.push_back(addresses_[i]);
        return true;
    }
    if (id == kIdDeviceCombo) {
        if (index >= 0 && static_cast<size_t>(index) < devices_.size())
            chosenDevice_ = devices_[index].device;
        return true;
    }
    return false;
}

bool GetUploadsInfoForm::ItemSelect(uint32_t id, int32_t index, int32_t) {
    if (id != kIdDeviceCombo) return false;
    if (index >= 0 && static_cast<size_t>(index) < devices_.size()) {
        chosenDevice_ = devices_[index].device;
        EnableItem(kIdUploadStart, true, -1);
    }
    return true;
}

GetProjectFileForm::GetProjectFileForm(Form* parent, AppMsgLogger* logger, const char* path)
    : Form((RegisterProgramUploadTemplates(), kProjectFileDialogId), ProjectFileItemDefs(), parent, true),
      logger_(logger) {
    CopyText(path_, path);
    SetItemText(kIdProgramFilePath, path_, -1);
    EnableItem(kIdUploadStart, !IsBlankText(path_), -1);
}

bool GetProjectFileForm::ItemChange(uint32_t id, FormValue& value, int32_t) {
    if (id != kIdProgramFilePath) return false;
    CopyText(path_, value.GetText());
    EnableItem(kIdUploadStart, !IsBlankText(path_), -1);
    return true;
}

bool GetProjectFileForm::Action(uint32_t id) {
    if (CloseOnChoice(this, id, &confirmed_)) return true;
    switch (id) {
        case kIdLoadProgramFile: {
            PathParts parts(path_, 0);
            char file[256];
            CopyText(file, (parts.FileName() + parts.Extension()).c_str());
            const std::string folder = parts.Drive() + parts.Directory();
            if (OpenFileDialog(file, "Bin Files (*.BIN)\0*.bin\0\0",
                               folder.empty() ? nullptr : folder.c_str(), false)) {
                CopyText(path_, file);
                SetItemText(kIdProgramFilePath, path_, -1);
            }
            const char* error = nullptr;
            if (CheckProgramFile(&error)) {
                EnableItem(kIdUploadStart, true, -1);
            } else {
                showErrorDialog("Error", error, this);
                EnableItem(kIdUploadStart, false, -1);
            }
            break;
        }
        default:
            break;
    }
    return true;
}

bool GetProjectFileForm::CheckProgramFile(const char** errorText) {
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    std::string error;
    if (!LoadProgramFileProject(path_, project.get(), kCheckTexts, &error) ||
        !(error = RefuseDamagedFile(project.get(), logger_)).empty()) {
        SetError("%s", error.c_str());
    } else if (!HasCompatibleDevice(project.get())) {
        SetError("The project does not contain any compatible devices");
    } else {
        return true;
    }
    *errorText = ErrorHandler::ErrorText();
    return false;
}

bool SelectProgramFile(Form* parent, AppMsgLogger* logger, char (&path)[256]) {
    auto form = std::make_unique<GetProjectFileForm>(parent, logger, path);
    form->RunModal();
    if (!form->Confirmed()) return false;
    CopyText(path, form->Path());
    return true;
}

ProgForm::ProgForm(Form* parent, uint8_t* success, OVProgrammer* programmer, StoppableNet* line)
    : Form((RegisterProgramUploadTemplates(), kProgUploadDialogId), ProgUploadItemDefs(), parent, true),
      success_(success),
      programmer_(programmer),
      line_(line) {
    SetItemText(kIdPageStatus, "", -1);
    SetItemInt(kIdPageBar, 0, -1);
    pageCount_ = programmer_->PageCount();
}

ProgForm::~ProgForm() {
    wire_.WaitForReturn();
}

void ProgForm::OnTimer() {
    if (closed_ || wire_.Busy()) return;
    if (!checked_) return CheckDevice();
    if (currentPage_ >= pageCount_) return Finish(true);
    SendPage();
}

void ProgForm::CheckDevice() {
    auto accepted = std::make_shared<bool>(false);
    wire_.Start([programmer = programmer_, accepted] { *accepted = programmer->CheckDevice(nullptr); },
                [this, accepted] {
                    // Aborted before the check went out: nothing was sent to the device.
                    if (!*accepted && line_->RequestsKeptBack() > 0) return EndAfterAbort();
                    checked_ = true;
                    if (!*accepted) {
                        SetError("%s", FailureCause(programmer_->ErrorText()).c_str());
                        return Finish(false);
                    }
                    if (abortAsked_) EndAfterAbort();
                });
}

void ProgForm::SendPage() {
    // A page on the wire may be taken even when its reply is lost.
    pagesOnWire_ = currentPage_ + 1;
    auto sent = std::make_shared<bool>(false);
    const int32_t page = currentPage_;
    wire_.Start([programmer = programmer_, page, sent] { *sent = programmer->SendPage(page, nullptr); },
                [this, page, sent] { PageSent(page, *sent); });
}

void ProgForm::PageSent(int32_t page, bool sent) {
    if (!sent && line_->RequestsKeptBack() > 0) {
        // Aborted while the page waited out its pause: it never went out.
        pagesOnWire_ = page;
        return EndAfterAbort();
    }
    if (!sent) {
        SetError("Send Program error: %s", FailureCause(programmer_->ErrorText()).c_str());
        return Finish(false);
    }
    char status[64];
    FormatText(status, sizeof status, "Uploading Page %d of %d", page + 1, pageCount_);
    SetItemText(kIdPageStatus, status, -1);
    SetItemInt(kIdPageBar, (page + 1) * 100 / pageCount_, -1);
    currentPage_ = page + 1;
    if (abortAsked_) EndAfterAbort();
}

void ProgForm::EndAfterAbort() {
    // Every page acknowledged: the device holds the whole program, whatever was pressed.
    if (checked_ && currentPage_ >= pageCount_) return Finish(true);
    aborted_ = true;
    SetError("Upload Aborted");
    Finish(false);
}

void ProgForm::Finish(bool success) {
    if (success) *success_ = 1;
    closed_ = true;
    Close();
}

bool ProgForm::Action(uint32_t id) {
    if ((id != kCancelId && id != kIdAbortUpload) || closed_) return true;
    line_->Stop();
    if (wire_.Busy()) {
        // The page on the wire is answered first: the upload ends between two pages.
        abortAsked_ = true;
        EnableItem(kIdAbortUpload, false, -1);
        return true;
    }
    EndAfterAbort();
    return true;
}
