// The main dialog's side of the settings file: read when the dialog is made, written when it closes.

#include <utility>

#include "Trelvo/OemConfig.h"
#include "Trelvo/UploadMainForm.h"
#include "Trelvo/UploadSettingsFile.h"
#include "common_dlgs/ErrorDialog.h"
#include "device_access/AddressList.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/TextBasics.h"

std::string UPLOADMainForm::SettingsPath() {
    // Whole, even when too long for its field: the reader and writer refuse it rather than use a
    // cut name, which would be another file.
    return std::string(ExePathPart(3)) + ApplicationName() + ".dat";
}

bool UPLOADMainForm::LoadSettings() {
    const std::string path = SettingsPath();
    UploadSettings s;
    const SettingsReadResult result = ReadUploadSettings(path.c_str(), &s);
    // What the read mended or refused comes before what it means for the settings.
    ShowOwnFileNotices();
    switch (result) {
        case SettingsReadResult::kMissing:
            return false;
        case SettingsReadResult::kUnreadable:
            LogMsg(0, "The settings file %s cannot be read; the default settings are used.", path.c_str());
            return false;
        case SettingsReadResult::kRefused:
            // The notice above says how to mend it.
            LogMsg(0, "The settings file %s %s: it is not read, and the default settings are used.",
                   path.c_str(), s.damage.c_str());
            return false;
        case SettingsReadResult::kPathTooLong:
            LogMsg(0,
                   "The settings file %s has a path longer than 255 characters and is not used; the "
                   "default settings are used. Run the program from a folder with a shorter path.",
                   path.c_str());
            return false;
        case SettingsReadResult::kCommDefDamaged:
            LogMsg(0,
                   "The communication settings in %s are damaged (%s); the default settings are used, "
                   "also for the address list and the settings after it.",
                   path.c_str(), s.damage.c_str());
            break;
        case SettingsReadResult::kDamaged:
            LogMsg(0, "The settings file %s is damaged (%s); the settings from there on are the defaults.",
                   path.c_str(), s.damage.c_str());
            break;
        case SettingsReadResult::kRead:
            break;
    }
    if (s.unopened.Any())
        LogMsg(0,
               "A password stored in %s was protected by another user (or is damaged) and cannot be "
               "opened: it is taken as no password here and kept in the file as it is. Enter the "
               "password to store it for you.",
               path.c_str());
    for (const auto& [whose, damage] :
         {std::pair{"server gateway", &s.damagedPasswords.serverGateway},
          std::pair{"network controller", &s.damagedPasswords.networkController}})
        if (!damage->empty())
            LogMsg(0, "The %s password stored in %s is damaged (%s): enter the password again.", whose,
                   path.c_str(), damage->c_str());
    unopenedPasswords_ = s.unopened;
    method_ = s.method;
    commDef_ = std::move(s.commDef);
    addressList_ = storedAddressList_ = s.addressList;
    CopyText(programFile_, s.programFile);
    CopyText(kirrelAddress_, s.kirrelAddress);
    CopyText(kirrelConnectName_, s.kirrelConnectName);
    CopyText(kirrelPassword_, s.kirrelPassword);
    kirrelPort_ = s.kirrelPort;
    kirrelViaCloud_ = s.kirrelViaCloud;
    lastDevice_ = s.lastDevice;
    return result == SettingsReadResult::kRead;
}

void UPLOADMainForm::SaveSettings() {
    const std::string path = SettingsPath();
    UploadSettings s;
    s.method = method_;
    s.commDef = std::move(commDef_);
    // A cut list would name other devices at the next start: the file keeps the one it held.
    const bool listFits = addressList_.size() <= kMaxAddressListLength;
    CopyText(s.addressList, listFits ? addressList_.c_str() : storedAddressList_.c_str());
    CopyText(s.programFile, programFile_);
    CopyText(s.kirrelAddress, kirrelAddress_);
    CopyText(s.kirrelConnectName, kirrelConnectName_);
    CopyText(s.kirrelPassword, kirrelPassword_);
    s.kirrelPort = kirrelPort_;
    s.kirrelViaCloud = kirrelViaCloud_;
    s.lastDevice = lastDevice_;
    s.unopened = unopenedPasswords_;
    std::string error, warning;
    const bool written = WriteUploadSettings(path.c_str(), s, &error, &warning);
    commDef_ = std::move(s.commDef);
    // The pane closes with the dialog: a failure goes to the daily log file and before the user's eyes.
    OpenLogFile();
    if (!warning.empty()) LogMsg(0, "%s", warning.c_str());
    if (!listFits)
        LogMsg(0,
               "The address list has %zu characters, more than the %zu the settings keep: it was not saved, "
               "and the next start shows the list saved before (\"%s\").",
               addressList_.size(), kMaxAddressListLength, storedAddressList_.c_str());
    if (!written) {
        char message[1024];
        FormatText(message, sizeof message,
                   "The settings cannot be saved: %s cannot be written (%s). The file keeps the settings "
                   "it held; check that you may write the file and its folder.",
                   path.c_str(), error.c_str());
        LogMsg(0, "%s", message);
        showErrorDialog("Error", message, this);
    }
    Close();
}
