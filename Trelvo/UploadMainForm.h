#pragma once
// The upload application's one window: the communication method and its settings, the device
// address list, the job buttons and the log pane.

#include <cstdarg>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Trelvo/AppMsgLogger.h"
#include "Trelvo/JobLauncher.h"
#include "Trelvo/UploadSettingsFile.h"
#include "comm_method_dlgs/CommPortDefDlg.h"
#include "device_access/ovNet.h"
#include "forms/forms_src/Form.h"
#include "network_controller/esp32/NetworkControllerNet.h"
#include "project_model/CommDef.h"
#include "project_model/PointAddress.h"
#include "tools/tools_src/AppMsgLog.h"
#include "tools/tools_src/StatusText.h"

class CommNetImpl;
class CommDlgBase;
class GatewayNet;
class DeviceDef;
class OVProgrammer;
class ovHwProg;
class ServerGatewayNet;
class StoppableNet;

// Communication methods.
enum CommMethod : int32_t {
    kMethodSerial = 0,
    kMethodGateway = 1,
    kMethodServerGateway = 4,
    kMethodNetworkController = 6,
};

inline constexpr uint32_t kMainDialogId = 104;
inline constexpr int32_t kLogTextLimit = 32764;

// Control ids of the main dialog.
enum MainDialogIds : uint32_t {
    kIdCancel = 2,
    kIdRadioSerial = 1109,
    kIdRadioGateway = 103,
    kIdRadioServerGateway = 105,
    kIdRadioNetworkController = 106,
    kIdPlaceholder = 1194,
    kIdAddressList = 1003,
    kIdScan = 1162,
    kIdUpload = 1158,
    kIdResetDevice = 1007,
    kIdResetNV = 1163,
    kIdModbusParameters = 1002,
    kIdSetClock = 1004,
    kIdReadNV = 1164,
    kIdWriteNV = 1165,
    kIdLogPane = 1408,
    kIdCopyLog = 1006,
};

class UPLOADMainForm : public COMMPortDefDlgParent, public AppMsgLogger, public Form, public ErrorHandler {
public:
    UPLOADMainForm();
    ~UPLOADMainForm() override;

    bool Action(uint32_t id) override;
    bool ItemChange(uint32_t id, FormValue& value, int32_t index) override;
    bool ItemSelect(uint32_t id, int32_t index, int32_t state) override;
    // The title-bar close while a job's dialog is open: the job goes on, the log says why.
    void OnCloseRefused() override;

    void CommDefModified() override {}
    void SetKirrelSettings(const char* address, uint32_t port, const char* password, const char* connectName,
                           uint8_t viaCloud) override;
    void LogMsg(int32_t level, const char* format, ...) override __attribute__((format(printf, 3, 4)));

    void ShowCommMethod();
    // Builds or refreshes the transport of the method and makes it current.
    void SyncCommNet();
    void ClearLog();
    void OpenLogFile();
    // Puts what the program mended or refused among its own files, told since the last call, into the
    // log pane (the daily log has them already).
    void ShowOwnFileNotices();
    // Every tick: a notice told meanwhile (a job's cache or key, the registry store) shows at once.
    void OnTimer() override;
    // True when the settings file gave the communication settings.
    bool LoadSettings();
    // Says once, at start, when the settings file cannot be written at close (and why, with what mends it).
    void TellIfNotSaved(const std::string& path);
    // Writes the settings file and closes the dialog.
    void SaveSettings();

    // The jobs.
    void ScanDevices();
    bool ResetDevices();
    bool ResetNV();
    bool ReadNV();
    bool WriteNV();
    bool SetClock();
    bool SetModbusParameters();
    // Puts the capture file's date on the write-non-volatile button.
    void ShowCapturedNV();
    // True when the per-address loop ran.
    bool UploadProgram();

    // The settings file's path: the program's folder, the application name and ".dat".
    static std::string SettingsPath();

    int32_t Method() const { return method_; }
    const char* AddressList() const { return addressList_.c_str(); }
    const std::string& LogText() const { return logText_; }
    CommDefImpl* CommDefinition() { return commDef_.get(); }
    ovNet* CurrentNet() const { return currentNet_; }
    const char* NetworkControllerAddress() const { return kirrelAddress_; }
    const char* NetworkControllerPassword() const { return kirrelPassword_; }
    const char* NetworkControllerConnectName() const { return kirrelConnectName_; }
    uint32_t NetworkControllerPort() const { return kirrelPort_; }
    uint8_t NetworkControllerViaCloud() const { return kirrelViaCloud_; }
    const char* ProgramFile() const { return programFile_; }
    // The child dialog shown at the placeholder.
    Form* ShownChildForm() const { return dynamic_cast<Form*>(shownChild_); }

private:
    COMMPortDefDlg* ChildFor(int32_t method) const;
    // Parses the address list for a job: the whole list as typed, empty when it names no device (each
    // job refuses that in its own words). False (with the reason logged) when the list has an address
    // that must not reach a line or is longer than a list may be; then nothing is sent.
    bool JobAddresses(std::vector<int32_t>* out);
    // A per-device job: clears the log, parses the address list and launches the job dialog.
    bool LaunchJob(const LauncherTexts& texts, const RunJobFn& run);
    // The jobs whose dialogs come with a later version answer here.
    void CopyLogToFile();
    // What a device answered to the pre-configuration (`failure` empty when it answered).
    struct DeviceAnswer {
        uint8_t version = 0, type = 0;
        std::string failure;
    };
    // The image built for one firmware version, or why it could not be built.
    struct BuiltImage {
        std::unique_ptr<ovHwProg> image;
        std::string failure;
    };
    // Asks the device at `address` over `net` for its family and firmware.
    DeviceAnswer AskDevice(ovNet* net, int32_t address);
    // Empty when the device at `address` gets an image (built once per firmware version); else why not.
    std::string ImageFor(DeviceDef* device, int32_t address, const DeviceAnswer& answer,
                         std::map<int32_t, BuiltImage>* images);
    bool BuildProgram(DeviceDef* device, uint8_t version, std::unique_ptr<ovHwProg>* out,
                      const char** errorText);
    // One device's upload through `line`; true when every page was sent. `pagesSent` counts the pages it
    // took; `aborted` says that the user's "Abort" ended it.
    bool RunProgForm(OVProgrammer* programmer, StoppableNet* line, int32_t* pagesSent, bool* aborted);
    void AppendLogLine(const char* line);

    PointAddress lastDevice_;
    char programFile_[256] = {};
    int32_t method_ = kMethodSerial;
    // The address field as typed, whole: a list longer than the settings keep is refused, never cut.
    std::string addressList_;
    // The list the settings file held: kept there when the field's list is too long to store.
    std::string storedAddressList_;
    std::string logText_;
    std::unique_ptr<CommNetImpl> serialNet_;
    std::unique_ptr<GatewayNet> gatewayNet_;
    std::unique_ptr<ServerGatewayNet> serverGatewayNet_;
    std::unique_ptr<NetworkControllerNet> networkControllerNet_;
    ovNet* currentNet_ = nullptr;
    // The daily log: the program's own (the process-wide log) when it has one, else one of the dialog's.
    AppMsgLog* logFile_ = nullptr;
    std::unique_ptr<AppMsgLog> ownLog_;
    std::unique_ptr<CommDefImpl> commDef_;
    COMMPortDefDlg* shownChild_ = nullptr;
    std::unique_ptr<CommDlgBase> serialDlg_, gatewayDlg_, serverGatewayDlg_, kirrelDlg_;
    uint8_t kirrelConnected_ = 0;
    uint8_t kirrelViaCloud_ = 0;
    char kirrelAddress_[256] = {};
    char kirrelConnectName_[256] = {};
    char kirrelPassword_[256] = {};
    uint32_t kirrelPort_ = 5002;
    // The settings file named the server gateway: its method is offered whatever the OEM configuration says.
    bool serverGatewayNamedBySettings_ = false;
    // Other users' stored passwords, written back as they stand unless one is entered here.
    UnopenedPasswords unopenedPasswords_;
};
