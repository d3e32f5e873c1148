/*
 * Runs the main window of the upload application. The constructor builds the child dialogs and
 * reads the stored settings, after which the radios choose which child is shown and the buttons
 * start the jobs. Child dialogs work on the shared communication definition, and SyncCommNet
 * carries its values into a transport just before a job, so a job must not start without that
 * call. Jobs borrow the current transport and the address list parsed from the typed text. Their
 * messages come back through LogMsg, which feeds both the log in use and the pane.
 */
#include "Trelvo/UploadMainForm.h"

#include <cstdio>
#include <cstring>

#include "Trelvo/DevJobForms.h"
#include "Trelvo/MainTemplates.h"
#include "Trelvo/OemConfig.h"
#include "Trelvo/ScanningForm.h"
#include "Trelvo/UploadSettingsFile.h"
#include "comm_method_dlgs/CommDlgKirrelE.h"
#include "comm_method_dlgs/CommPortDlgs.h"
#include "device_access/AddressList.h"
#include "device_access/CommNetImpl.h"
#include "device_access/GatewayNet.h"
#include "device_access/ServerGatewayNet.h"
#include "project_model/ProjectMgr.h"
#include "project_model/SafeFileWriter.h"
#include "tools/tools_src/AppFileLogger.h"
#include "tools/tools_src/OwnFileNotices.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// The serial transport waits this long for a reply whatever the stored time-out says.
constexpr int32_t kSerialReplyTimeoutMs = 500;

// Formats lines for the pane alone, while the daily log file does not exist yet.
class PaneOnlyLog : public AppMsgLog {
public:
    // Both outputs do nothing, because callers want only the formatted line that Printf or PrintfV
    // returns.
    void Write(const char*) override {}
    void WriteLine(int32_t, const char*) override {}
};

// The one instance is made at first use and shared by LogMsg and ShowOwnFileNotices.
PaneOnlyLog& PaneOnly() {
    static PaneOnlyLog log;
    return log;
}

// The own-file notices are warnings ("W"), as in the daily log.
constexpr int32_t kOwnFileNoticeLevel = 2;

// The first text answers a list that names no device, the second a run that ended with errors.
constexpr LauncherTexts kResetTexts = {"Reset Device failed - No valid device address specified.",
                                       "Reset Device Completed With Error(s)."};
constexpr LauncherTexts kClearNVTexts = {"ClearNV failed - No valid device address specified.",
                                         "Clear NV Error Completed With Error(s)."};

}  // namespace

// The comma expression registers the templates before the base class receives the dialog id, since
// the Form base is built ahead of this body. The order in the body matters too: the comm
// definition and the network controller defaults are set before LoadSettings, which replaces them
// when the file supplies values and leaves them standing when it returns early.
UPLOADMainForm::UPLOADMainForm() : Form((RegisterUploadTemplates(), kMainDialogId), MainDialogItemDefs()) {
    serialDlg_ = std::make_unique<CommDlgSerialPort>(this, this);
    gatewayDlg_ = std::make_unique<CommDlgMBGateway>(this, this);
    serverGatewayDlg_ = std::make_unique<CommDlgServerGateway>(this, this);
    kirrelDlg_ = std::make_unique<CommDlgKirrelE>(this, this);
    shownChild_ = serialDlg_.get();
    SetItemText(kIdRadioNetworkController, "ESP UDP Gateway", -1);
    ShowItem(kIdRadioNetworkController, NetworkControllerMethodEnabled(), -1);
    commDef_ = NewUploadCommDef();
    SetKirrelSettings("", 5002, "", "", 0);
    ShowCapturedNV();
    // Without a completely read settings file the serial port definition is handed over for a port
    // to be chosen. This needs commDef_ to be set, either by the default above or by LoadSettings.
    if (!LoadSettings()) ChooseExistingSerialPort(commDef_->GetPortDef()->GetSerial());
    // Settings that name the server gateway were written for it (by trelvo_write_settings or a run on
    // a build that offers it): its radio shows it chosen and stays for the session, so that the user
    // can come back to it after trying another method.
    serverGatewayNamedBySettings_ = method_ == kMethodServerGateway;
    // Comes after the settings and the server gateway flag, because it reads the method, the
    // address list and that flag.
    ShowCommMethod();
    ShowOwnFileNotices();
}

UPLOADMainForm::~UPLOADMainForm() {
    // Empties the process-wide holder, so a later call of UploadProjectMgr makes a new manager
    // instead of finding this window's.
    ProcessProjectMgr() = RefHolder<ProjectMgr>();
    // The child dialogs still point at the comm definition: they go first.
    serialDlg_.reset();
    gatewayDlg_.reset();
    serverGatewayDlg_.reset();
    kirrelDlg_.reset();
    commDef_.reset();
    // This pointer may refer to the log that ownLog_ owns, so it is cleared before that log is
    // destroyed.
    logFile_ = nullptr;
    ownLog_.reset();
    networkControllerNet_.reset();
    serverGatewayNet_.reset();
    gatewayNet_.reset();
    serialNet_.reset();
}

// Any value without a case of its own gets the serial dialog, so the result is not null once the
// constructor has made the four children.
COMMPortDefDlg* UPLOADMainForm::ChildFor(int32_t method) const {
    switch (method) {
        case kMethodGateway:
            return gatewayDlg_.get();
        case kMethodServerGateway:
            return serverGatewayDlg_.get();
        case kMethodNetworkController:
            return kirrelDlg_.get();
        default:
            return serialDlg_.get();
    }
}

// Brings the window in line with method_: it hides the old child, corrects an unknown method,
// marks the radio and shows the matching child at the placeholder. It can be repeated at will, and
// ItemSelect calls it again for each newly chosen radio.
void UPLOADMainForm::ShowCommMethod() {
    SetItemInt(kIdRadioSerial, 0, -1);
    SetItemInt(kIdRadioGateway, 0, -1);
    SetItemInt(kIdRadioServerGateway, 0, -1);
    SetItemText(kIdAddressList, addressList_.c_str(), -1);
    ShowItem(kIdRadioServerGateway, ServerGatewayMethodEnabled() || serverGatewayNamedBySettings_, -1);
    ShowItem(kIdRadioNetworkController, NetworkControllerMethodEnabled(), -1);
    if (shownChild_) shownChild_->Hide();
    // The method may come from the settings file, so it is checked before it indexes the table
    // below. A stored 5, for example, becomes serial; without this check it would select the id 0,
    // and a larger number would read past the table.
    if (method_ != kMethodGateway && method_ != kMethodServerGateway && method_ != kMethodNetworkController)
        method_ = kMethodSerial;
    // Indexed by CommMethod, whose values have gaps: the zeros at 2, 3 and 5 only fill them and
    // are not reached after the check above.
    static constexpr uint32_t kRadios[] = {
        kIdRadioSerial, kIdRadioGateway, 0, 0, kIdRadioServerGateway, 0, kIdRadioNetworkController};
    SetItemInt(kRadios[method_], 1, -1);
    shownChild_ = ChildFor(method_);
    // The network controller's values live in this form and not in the comm definition, so
    // SetCommDef alone would not bring them to the child.
    if (method_ == kMethodNetworkController)
        shownChild_->SetValues(kirrelAddress_, kirrelPort_, kirrelPassword_, kirrelConnectName_,
                               kirrelViaCloud_);
    shownChild_->ShowAt(GetItemX(kIdPlaceholder, 0), GetItemY(kIdPlaceholder, 0),
                        GetItemWidth(kIdPlaceholder), GetItemHeight(kIdPlaceholder));
    // The child gets a plain pointer; this form keeps ownership, which is why the destructor
    // removes the children before the definition.
    shownChild_->SetCommDef(commDef_.get());
}

// Each transport is made the first time its method is used and then kept, so switching back finds
// the same object. Configure runs on every call, because edits in a child dialog change the
// definition without telling the transport. currentNet_ only borrows the chosen object and stays
// null until the first call.
void UPLOADMainForm::SyncCommNet() {
    switch (method_) {
        case kMethodGateway: {
            if (!gatewayNet_) gatewayNet_.reset(CreateGatewayNet());
            MBGatewayDef* gateway = commDef_->GetPortDef()->GetMBGateway();
            gatewayNet_->Configure(gateway->GetHost(), static_cast<int32_t>(gateway->GetPort()));
            currentNet_ = gatewayNet_.get();
            break;
        }
        case kMethodServerGateway: {
            if (!serverGatewayNet_) serverGatewayNet_.reset(CreateServerGatewayNet());
            ServerGatewayDef* server = commDef_->GetPortDef()->GetServerGateway();
            serverGatewayNet_->Configure(server->GetHost(), static_cast<int32_t>(server->GetPort()),
                                         server->GetUserName(), server->GetPassword(),
                                         server->GetNetworkId());
            currentNet_ = serverGatewayNet_.get();
            break;
        }
        case kMethodNetworkController:
            if (!networkControllerNet_) networkControllerNet_ = std::make_unique<NetworkControllerNet>();
            networkControllerNet_->Configure(kirrelAddress_, kirrelPort_, kirrelPassword_, kirrelConnectName_,
                                             kirrelViaCloud_);
            currentNet_ = networkControllerNet_.get();
            break;
        default: {
            if (!serialNet_) serialNet_ = std::make_unique<CommNetImpl>();
            SerialPortDef* serial = commDef_->GetPortDef()->GetSerial();
            serialNet_->Configure(serial->GetPortName(), static_cast<int32_t>(serial->GetBaud()),
                                  kSerialReplyTimeoutMs, serial->GetParity());
            currentNet_ = serialNet_.get();
            break;
        }
    }
}

// A transport that already exists is reconfigured at once; otherwise the stored values wait until
// SyncCommNet creates one.
void UPLOADMainForm::SetKirrelSettings(const char* address, uint32_t port, const char* password,
                                       const char* connectName, uint8_t viaCloud) {
    CopyText(kirrelAddress_, address);
    CopyText(kirrelPassword_, password);
    CopyText(kirrelConnectName_, connectName);
    kirrelPort_ = port;
    kirrelViaCloud_ = viaCloud;
    kirrelConnected_ = 0;
    if (networkControllerNet_)
        networkControllerNet_->Configure(kirrelAddress_, kirrelPort_, kirrelPassword_, kirrelConnectName_,
                                         kirrelViaCloud_);
}

// Keeps addressList_ in step with the field, so that the jobs and SaveSettings use the typed text
// without asking the control again.
bool UPLOADMainForm::ItemChange(uint32_t id, FormValue& value, int32_t) {
    if (id == kIdAddressList) addressList_ = value.GetText();
    return true;
}

bool UPLOADMainForm::ItemSelect(uint32_t id, int32_t, int32_t state) {
    int32_t method = -1;
    switch (id) {
        case kIdRadioSerial:
            method = kMethodSerial;
            break;
        case kIdRadioGateway:
            method = kMethodGateway;
            break;
        case kIdRadioServerGateway:
            method = kMethodServerGateway;
            break;
        case kIdRadioNetworkController:
            method = kMethodNetworkController;
            break;
        // Ids other than the four radios leave here, so the starting value -1 never reaches
        // method_.
        default:
            return true;
    }
    method_ = method;
    if (state != 0) ShowCommMethod();
    return true;
}

void UPLOADMainForm::OnCloseRefused() {
    LogMsg(5,
           "The window stays open while a job or dialog of it is open: end that first (Stop or Cancel), "
           "then close the window.");
}

// Every job button calls SyncCommNet first, so the job runs on the method and settings shown now
// and not on those of the previous job. Copying the log and closing need no transport and skip it.
bool UPLOADMainForm::Action(uint32_t id) {
    switch (id) {
        // Closing by this button keeps the changes: SaveSettings writes the file and then closes
        // the dialog itself.
        case kIdCancel:
            SaveSettings();
            break;
        case kIdScan:
            SyncCommNet();
            ScanDevices();
            break;
        case kIdResetDevice:
            SyncCommNet();
            ResetDevices();
            break;
        case kIdResetNV:
            SyncCommNet();
            ResetNV();
            break;
        case kIdUpload:
            SyncCommNet();
            UploadProgram();
            break;
        case kIdModbusParameters:
            SyncCommNet();
            SetModbusParameters();
            break;
        case kIdSetClock:
            SyncCommNet();
            SetClock();
            break;
        case kIdReadNV:
            SyncCommNet();
            ReadNV();
            break;
        case kIdWriteNV:
            SyncCommNet();
            WriteNV();
            break;
        case kIdCopyLog:
            CopyLogToFile();
            break;
        default:
            break;
    }
    return true;
}

// The refusal by content is tested before the length, so a list with both problems reports the
// refused address.
bool UPLOADMainForm::JobAddresses(std::vector<int32_t>* out) {
    std::string error;
    // A list that names no device is each job's own case (a reset says that no address was given).
    const AddressListRead read = ReadDeviceAddressList(out, addressList_.c_str(), &error);
    if (read == AddressListRead::kRefused) {
        LogMsg(0, "%s: nothing was sent.", error.c_str());
        return false;
    }
    // The limit counts typed characters and not devices: "5-12" uses four of them for eight
    // addresses. The parsed addresses are cleared so that a caller cannot use them after the
    // refusal.
    if (addressList_.size() > kMaxAddressListLength) {
        out->clear();
        LogMsg(0,
               "The address list has %zu characters, more than the %zu a list may have: shorten it (a range "
               "such as 5-12 stands for many addresses); nothing was sent.",
               addressList_.size(), kMaxAddressListLength);
        return false;
    }
    return true;
}

// Does the work of LaunchJob itself, including the answer to an empty list, because the scan has
// its own dialog and takes the typed list along with the parsed addresses.
void UPLOADMainForm::ScanDevices() {
    ClearLog();
    std::vector<int32_t> addresses;
    if (!JobAddresses(&addresses)) return;
    if (addresses.empty()) {
        LogMsg(0, "No valid device address specified.");
        return;
    }
    const char* list = addressList_.c_str();
    COMMPortDef* port = commDef_->GetPortDef();
    switch (method_) {
        case kMethodSerial:
            LogMsg(5, "Scanning Devices(%s) from %s", list, port->GetSerial()->GetPortName());
            break;
        case kMethodGateway:
            LogMsg(5, "Scanning Devices(%s) from %s:%d", list, port->GetMBGateway()->GetHost(),
                   static_cast<int>(port->GetMBGateway()->GetPort()));
            break;
        case kMethodServerGateway:
            LogMsg(5, "Scanning Devices(%s) from %s:%d", list, port->GetServerGateway()->GetHost(),
                   static_cast<int>(port->GetServerGateway()->GetPort()));
            break;
        // Over the cloud the connect name identifies the controller, so it is logged in place of
        // the address.
        case kMethodNetworkController:
            LogMsg(5, "Scanning Devices(%s) from %s", list,
                   kirrelViaCloud_ ? kirrelConnectName_ : kirrelAddress_);
            break;
        default:
            break;
    }
    // The vector is moved into the form and must not be used here afterwards; the form is
    // destroyed when the modal run has ended.
    auto form = std::make_unique<ScanningForm>(this, this, currentNet_, list, std::move(addresses));
    form->SetItemText(0, "Scanning Dialog", -1);
    form->RunModal();
}

// The log is cleared before the list is parsed, so the reason for a refusal stays visible. An
// empty list is passed on, as the launcher holds the text for that case.
bool UPLOADMainForm::LaunchJob(const LauncherTexts& texts, const RunJobFn& run) {
    ClearLog();
    std::vector<int32_t> addresses;
    if (!JobAddresses(&addresses)) return false;
    return LaunchDeviceJob(this, this, currentNet_, texts, run, addresses);
}

bool UPLOADMainForm::ResetDevices() {
    return LaunchJob(kResetTexts, RunDevResetForm);
}

bool UPLOADMainForm::ResetNV() {
    return LaunchJob(kClearNVTexts, RunClearNVForm);
}

// Each job starts here, which makes this the point where the log file is opened at the latest.
void UPLOADMainForm::ClearLog() {
    logText_.clear();
    SetItemText(kIdLogPane, "", -1);
    OpenLogFile();
}

// The first log found is kept for the rest of the session. The process-wide log is preferred, and
// an own one is made only when there is none; should logFile_ still be null, LogMsg falls back to
// the pane alone.
void UPLOADMainForm::OpenLogFile() {
    if (logFile_) return;
    logFile_ = ApplicationMsgLog();
    if (logFile_) return;
    ownLog_.reset(CreateAppFileLogger("log"));
    logFile_ = ownLog_.get();
}

// Makes room by dropping the oldest characters, not whole lines, so the top line may be cut. With
// 32700 characters held, a line of 100 would give 32800, above 32764: the first 100 go, and 32702
// remain with the new line and its line end.
void UPLOADMainForm::AppendLogLine(const char* line) {
    const size_t n = std::strlen(line);
    while (!logText_.empty() && logText_.size() + n > static_cast<size_t>(kLogTextLimit))
        logText_.erase(0, std::min(n, logText_.size()));
    logText_ += line;
    logText_ += "\r\n";
    SetItemText(kIdLogPane, logText_.c_str(), -1);
}

void UPLOADMainForm::ShowOwnFileNotices() {
    for (const std::string& notice : TakeOwnFileNotices()) {
        // Formatted through the pane-only log, as writing to the daily log would enter the notice
        // there twice.
        const char* line = PaneOnly().Printf(kOwnFileNoticeLevel, "", "%s", notice.c_str());
        AppendLogLine(line ? line : "");
    }
}

void UPLOADMainForm::OnTimer() {
    ShowOwnFileNotices();
}

void UPLOADMainForm::LogMsg(int32_t level, const char* format, ...) {
    // The program's daily log takes lines from the start; a log of the dialog's own only from a job on.
    AppMsgLog* log = logFile_ ? logFile_ : ApplicationMsgLog() ? ApplicationMsgLog() : &PaneOnly();
    va_list args;
    va_start(args, format);
    // Formatting happens once, and the pane takes the line that the log returns; a null result
    // becomes an empty line.
    const char* line = log->PrintfV(level, "", format, args);
    va_end(args);
    AppendLogLine(line ? line : "");
}

void UPLOADMainForm::CopyLogToFile() {
    char path[256] = {};
    // The filter is a list of label and pattern pairs closed by an extra null character. Leaving
    // the file dialog without a choice ends the copy silently.
    if (!SaveFileDialog(path, "Text Files (*.TXT)\0*.txt\0\0", nullptr)) return;
    // Only the part after the last slash is searched for a dot, so "/data/v1.2/log" still gets
    // ".txt" while "/data/run.1" stays as typed.
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    if (!std::strchr(name, '.')) {
        size_t length = std::strlen(path);
        // Five bytes are copied because the terminating null goes along. A path of 251 characters
        // just fits, with the null in the last byte of the 256; a longer one keeps its name
        // without the extension.
        if (length + 4 < sizeof path) std::memcpy(path + length, ".txt", 5);
    }
    SafeFileWriter file;
    if (!file.Open(path, sizeof path - 1)) {
        LogMsg(0, "Copy to File: %s cannot be written: %s", path, file.ErrorText());
        return;
    }
    const auto size = static_cast<uint32_t>(logText_.size());
    // A short write skips Commit, and either failure ends in the same message.
    if (file.Write(logText_.data(), size) != size || !file.Commit())
        LogMsg(0, "Copy to File: writing %s failed: %s", path, file.ErrorText());
}
