// The main dialog's side of the settings file: read when the dialog is made, written when it closes.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "Trelvo/OemConfig.h"
#include "Trelvo/ProtectedText.h"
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

namespace {

// Why the settings cannot be saved when the window closes, "" when they can: the file (or, for a new
// one, its folder) is not this user's to write. The writer replaces a file the user may write, or writes
// it in place.
std::string WhyNotSaved(const std::string& path) {
    const bool exists = access(path.c_str(), F_OK) == 0;
    const std::string target = exists ? path : path.substr(0, path.find_last_of('/') + 1);
    if (target.empty() || faccessat(AT_FDCWD, target.c_str(), exists ? W_OK : W_OK | X_OK, AT_EACCESS) == 0)
        return "";
    return AccessFailureText(target.c_str(), "cannot be written", errno);
}

}  // namespace

void UPLOADMainForm::TellIfNotSaved(const std::string& path) {
    const std::string why = WhyNotSaved(path);
    if (!why.empty())
        LogMsg(
            0,
            "The settings cannot be saved when the window closes: %s. What you change in this run is lost.",
            why.c_str());
}

bool UPLOADMainForm::LoadSettings() {
    const std::string path = SettingsPath();
    UploadSettings s;
    const SettingsReadResult result = ReadUploadSettings(path.c_str(), &s);
    // What the read mended or refused comes before what it means for the settings.
    ShowOwnFileNotices();
    switch (result) {
        case SettingsReadResult::kMissing:
            TellIfNotSaved(path);
            return false;
        case SettingsReadResult::kUnreadable:
            LogMsg(0, "The settings file %s cannot be read (%s); the default settings are used.",
                   path.c_str(), s.damage.c_str());
            TellIfNotSaved(path);
            return false;
        case SettingsReadResult::kRefused:
            // The notice above names the file, why it is neither read nor written and what mends it: one
            // line for one cause.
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
    TellIfNotSaved(path);
    if (s.unopened.Any()) {
        // The key may be what was refused (root's after a run with sudo, another user's): that is the
        // cause then, told above with what mends it, not the password.
        const std::string noKey = UserKeyProblem();
        if (!noKey.empty())
            LogMsg(0,
                   "A password stored in %s cannot be opened: %s. It is taken as no password here and kept "
                   "in the file as it is.",
                   path.c_str(), noKey.c_str());
        else
            LogMsg(0,
                   "A password stored in %s was protected by another user (or is damaged) and cannot be "
                   "opened: it is taken as no password here and kept in the file as it is. Enter the "
                   "password to store it for you.",
                   path.c_str());
    }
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
