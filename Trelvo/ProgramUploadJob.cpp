// "Upload Program...": builds the chosen device's program for the devices' firmware and sends it
// to every chosen address, one page per tick of the page dialog.

#include <map>
#include <memory>
#include <string>

#include "Trelvo/PreConfigForm.h"
#include "Trelvo/ProgramUploadForms.h"
#include "Trelvo/UploadMainForm.h"
#include "Trelvo/UploadProject.h"
#include "common_dlgs/ErrorDialog.h"
#include "device_access/AddressList.h"
#include "device_access/DeviceProtocol.h"
#include "device_access/OVProgrammer.h"
#include "device_access/StoppableNet.h"
#include "image_builders/HwProg.h"
#include "program_image/ImageFamily.h"
#include "project_model/DeviceDef.h"
#include "project_model/ProgParent.h"
#include "project_model/ProjectMgr.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr float kMaxPercentUsage = 100.0f;
constexpr float kMaxDev32Usage = 5.0f;

// Two limits apply: each figure from kUsageAnalog through kUsageNv may reach 100, and the
// kUsageDev32 figure has its own lower limit of 5. The limits themselves still pass: 100.0 is
// accepted, 100.5 is refused.
bool WithinCapacity(ovHwProg* image) {
    float usage[kUsageFigures] = {};
    image->GetUsage(usage);
    for (int i = kUsageAnalog; i <= kUsageNv; ++i)
        if (usage[i] > kMaxPercentUsage) return false;
    return usage[kUsageDev32] <= kMaxDev32Usage;
}

}  // namespace

// False means that the run ended before the sending loop. Once that loop has run the result is
// true, even when devices failed; those are told in the log and in the closing error dialog.
bool UPLOADMainForm::UploadProgram() {
    ClearLog();
    std::vector<int32_t> addresses;
    if (!JobAddresses(&addresses)) return false;
    if (addresses.empty()) {
        LogMsg(0, "No valid device address specified.");
        return false;
    }
    std::vector<int32_t> chosen;
    {
        auto info = std::make_unique<GetUploadsInfoForm>(this, this, addresses, programFile_, lastDevice_);
        info->RunModal();
        if (!info->Confirmed()) return false;
        // The choices are copied out while the dialog still exists. A cancelled dialog returned
        // above, so the earlier file and device stay for the next run.
        CopyText(programFile_, info->ProgramFile());
        chosen = info->ChosenAddresses();
        lastDevice_ = info->ChosenDevice();
    }
    auto refuse = [this](const char* text) {
        LogMsg(0, "%s", text);
        showErrorDialog("Error", text, this);
        return false;
    };
    if (chosen.empty()) return refuse("No valid device address selected.");
    if (IsBlankText(programFile_)) return refuse("No valid hex file selected.");
    DeviceDef* device = UploadProjectMgr()->FindDevice(lastDevice_);
    if (!device) return refuse("Error:Could not load device def from file, Starting program upload");

    // Every chosen device is asked first; each gets the image built for its family and firmware, or
    // fails alone. The asking has a dialog of its own: absent devices each cost a reply time-out.
    std::map<int32_t, DeviceAnswer> answers;
    {
        // The callback fills `answers` by address. An unfinished asking must return before
        // `answers` is read, because answers[address] would quietly create an entry with no
        // failure text for a device that was not asked.
        auto asking = std::make_unique<PreConfigForm>(
            this, currentNet_, chosen,
            [&](ovNet* net, int32_t address) { answers[address] = AskDevice(net, address); });
        asking->RunModal();
        if (!asking->Finished()) {
            // The user's own choice: no page went out, so every device keeps its program.
            LogMsg(5, "Upload Aborted before any page was sent: dev %s not uploaded, each keeps its program.",
                   AddressListText(chosen).c_str());
            return false;
        }
    }
    // The map owns the images while the programmers get raw pointers, so it has to outlive the
    // sending loop. The version alone is enough as key because ImageFor first refuses any device
    // outside the program's family.
    std::map<int32_t, BuiltImage> images;  // by firmware version
    std::map<int32_t, std::string> refusals;
    for (int32_t address : chosen) {
        const DeviceAnswer& answer = answers[address];
        std::string refusal = answer.failure;
        // A device that did not answer keeps that failure as its reason; its version and type are
        // not used to build anything.
        if (refusal.empty()) refusal = ImageFor(device, address, answer, &images);
        if (!refusal.empty()) refusals[address] = refusal;
    }
    // Only when every device is refused does the run stop here. With one of three refused, the
    // other two are still uploaded and the refused one is logged at its turn in the loop below.
    if (refusals.size() == chosen.size()) {
        char error[1024];
        if (chosen.size() == 1) {
            FormatText(error, sizeof error, "Error:%s, Starting program upload",
                       refusals[chosen.front()].c_str());
            return refuse(error);
        }
        // Each device has its own reason: one line each, and the end names them all.
        for (int32_t address : chosen) LogMsg(0, "%s", refusals[address].c_str());
        FormatText(
            error, sizeof error,
            "Error:none of dev %s can take the program (the lines above say why), Starting program upload",
            AddressListText(chosen).c_str());
        return refuse(error);
    }
    bool anyFailed = false;
    for (int32_t address : chosen) {
        LogMsg(5, "Uploading Device(%d) with %s", address, programFile_);
        // Each device's requests leave through a line of its own, which its page dialog's "Abort" stops.
        StoppableNet deviceLine(currentNet_);
        // Declared after the line it sends through, so it is destroyed before it. An abort ends
        // this address only; the loop goes on with the next.
        std::unique_ptr<OVProgrammer> programmer(CreateOVProgrammer(&deviceLine, address));
        int32_t pagesSent = 0;
        bool uploaded = false, aborted = false;
        // A refused device leaves pagesSent at 0 and aborted false, so it ends below as not
        // uploaded and counts as failed. An address without a refusal has a built image, since
        // ImageFor returns an empty text only then.
        if (auto it = refusals.find(address); it != refusals.end()) {
            LogMsg(0, "%s", it->second.c_str());
        } else if (!programmer->SetProgram(images[answers[address].version].image.get())) {
            LogMsg(0, "%s", programmer->ErrorText());
        } else {
            uploaded = RunProgForm(programmer.get(), &deviceLine, &pagesSent, &aborted);
        }
        if (uploaded) {
            LogMsg(5, "Upload Complete");
            continue;
        }
        // Pages decide here, not the abort: a device aborted after 3 of 10 pages holds a partly
        // replaced program and counts as failed, although the user asked for the end.
        if (pagesSent > 0) {
            anyFailed = true;
            LogMsg(0, "Device(%d) may hold an incomplete program: upload it again.", address);
        } else {
            // Aborted before its first page the device is as it was: the user's choice, no failure.
            if (!aborted) anyFailed = true;
            LogMsg(aborted ? 5 : 0, "Device(%d) was not uploaded and keeps its program.", address);
        }
    }
    if (anyFailed) showErrorDialog("Upload Error", "Uploads Completed With Error(s).", this);
    return true;
}

// An empty `failure` is the sign that the device answered; only then do version and type count.
UPLOADMainForm::DeviceAnswer UPLOADMainForm::AskDevice(ovNet* net, int32_t address) {
    DeviceAnswer answer;
    StatusText status = PreConfig(net, address, &answer.version, &answer.type);
    if (status.code != kRTDone) {
        char text[256];
        FormatText(text, sizeof text, "Device(%d): %s, Getting Device Preconfig", address,
                   FailureCause(status).c_str());
        answer.failure = text;
    }
    return answer;
}

// Returns an empty text when `images` holds a usable image for this device, else the reason for
// refusing it. Family and firmware range are checked before anything is built.
std::string UPLOADMainForm::ImageFor(DeviceDef* device, int32_t address, const DeviceAnswer& answer,
                                     std::map<int32_t, BuiltImage>* images) {
    const int32_t programType = device->GetHwType();
    if (FamilyOfHardwareType(answer.type) != FamilyOfHardwareType(programType))
        return FamilyMismatchText(programType, address, answer.type);
    char text[1024];
    if (!FirmwareInRange(answer.type, answer.version)) {
        FormatText(
            text, sizeof text,
            "Device(%d), a %s device, reports firmware(V%d), which runs no program of its family: no page "
            "was sent.",
            address, ImageFamilyName(FamilyOfHardwareType(answer.type)), answer.version);
        return text;
    }
    // The first device at a version builds, later ones reuse the result, failed or not. Devices at
    // versions 40, 40 and 41 cause two builds; if 40 fails, both its devices get the stored reason
    // under their own address.
    auto [built, isNew] = images->try_emplace(answer.version);
    if (isNew) {
        const char* buildError = nullptr;
        if (!BuildProgram(device, answer.version, &built->second.image, &buildError))
            built->second.failure = buildError;
    }
    if (built->second.image) return "";
    FormatText(text, sizeof text, "Device(%d), a %s device at firmware(V%d): %s", address,
               ImageFamilyName(FamilyOfHardwareType(answer.type)), answer.version,
               built->second.failure.c_str());
    return text;
}

// On success `out` holds the image and `errorText` is left untouched; on failure `out` is empty
// and `errorText` is set.
bool UPLOADMainForm::BuildProgram(DeviceDef* device, uint8_t version, std::unique_ptr<ovHwProg>* out,
                                  const char** errorText) {
    const std::string projectName = ProgramFileName(programFile_);
    ovProgParentImpl parent(UploadProjectMgr());
    std::string why;
    out->reset(CreateHwProg(projectName.c_str(), device, version, &parent, &why));
    if (!*out) {
        // The builder's reason follows: a formula that does not compile is no unsupported device.
        SetError("HW Device %s version(%d) not supported.%s%s", device->DisplayName(PointAddress()), version,
                 why.empty() ? "" : " ", why.c_str());
    } else if (!WithinCapacity(out->get())) {
        // ImageFor judges a build by whether an image is there, so one that is too large must be
        // dropped or it would be sent.
        out->reset();
        SetError("Program exceeds device capacity.");
    } else {
        // Warnings are logged once for each build, not for each device that shares the image.
        for (const std::string& warning : (*out)->Warnings()) LogMsg(2, "%s", warning.c_str());
        return true;
    }
    *errorText = ErrorHandler::ErrorText();
    return false;
}

bool UPLOADMainForm::RunProgForm(OVProgrammer* programmer, StoppableNet* line, int32_t* pagesSent,
                                 bool* aborted) {
    *pagesSent = 0;
    const int32_t left = GetItemX(0, 0), top = GetItemY(0, 0);
    const int32_t buttonTop = GetItemY(kIdUpload, 0), buttonHeight = GetItemHeight(kIdUpload);
    // The page dialog checks the device first (its refusal is the dialog's error text).
    uint8_t success = 0;
    auto form = std::make_unique<ProgForm>(this, &success, programmer, line);
    // Puts the dialog's bottom edge half a button height above the upload button. With top 100,
    // buttonTop 240, buttonHeight 24 and a dialog 90 high, it starts at 238 and ends at 328, 12
    // above the button at 340.
    form->Move(left, top + buttonTop - buttonHeight / 2 - form->GetItemHeight(0));
    form->RunModal();
    *pagesSent = form->PagesSent();
    *aborted = form->Aborted();
    // The page count and abort flag are already handed over, so the caller can tell an untouched
    // device from a partly written one after a failure too.
    if (!success) {
        // "Upload Aborted" is the user's own choice, no error.
        LogMsg(*aborted ? 5 : 0, "%s", form->ErrorText());
        return false;
    }
    return true;
}
